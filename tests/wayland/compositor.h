// What the Wayland tests ask of the test host's compositor and how they start the built
// program on it (Qt).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace kestova::testing {

// True when the compositor shows a window with this title (kWhole) or one whose title begins
// with it (kStart: Qt may add the program's name after a dialog's own title).
enum class TitleMatch { kWhole, kStart };
inline bool CompositorShows(const QString& title, TitleMatch match = TitleMatch::kWhole) {
  QProcess tree;
  tree.start(QStringLiteral("swaymsg"),
             {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
  if (!tree.waitForFinished(10000)) return false;
  const QString name = QStringLiteral("\"name\": \"") + title +
                       (match == TitleMatch::kWhole ? QStringLiteral("\"") : QString());
  return QString::fromUtf8(tree.readAllStandardOutput()).contains(name);
}

// The environment for the built program: under the sanitizer build, leaks of Qt's Wayland
// platform are found by full stacks only.
inline QProcessEnvironment ProgramEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LSAN_OPTIONS"),
             QStringLiteral("suppressions=" KESTOVA_SOURCE_DIR
                            "/tests/wayland/lsan.supp:fast_unwind_on_malloc=0"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("fast_unwind_on_malloc=0"));
  return env;
}

}  // namespace kestova::testing
