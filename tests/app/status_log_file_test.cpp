#include "app/status_log_file.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <filesystem>

#include "tests/support/test_support.h"

namespace kestova {
namespace {

TEST(StatusLogFileTest, PlaceByBuildAndEnvironment) {
  struct Case {
    bool installed;
    const char* state_home;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {false, "/state", "/home/t", "/opt/kl/status.log"},
      {true, "/state", "/home/t", "/state/kestova-live/status.log"},
      {true, "/state/", "/home/t", "/state/kestova-live/status.log"},
      {true, "", "/home/t", "/home/t/.local/state/kestova-live/status.log"},
      {true, "relative", "/home/t/", "/home/t/.local/state/kestova-live/status.log"},
      {true, "", "", "/opt/kl/status.log"},
  };
  for (const Case& c : cases) {
    // Compared as paths: Windows may join with its own separator.
    EXPECT_EQ(std::filesystem::path(
                  ChooseStatusLogPath(c.installed, "/opt/kl/onvif.ini", c.state_home, c.home)),
              std::filesystem::path(c.expected))
        << c.installed << " '" << c.state_home << "' '" << c.home << "'";
  }
}

TEST(StatusLogFileTest, KeepsEveryLineWithinTwoBoundedFiles) {
  testing::TempDir dir;
  const std::string path = dir.File("state/kestova-live/status.log");  // folders made
  StatusLogFile log(path, 100);
  QStringList written;
  for (int i = 1; i <= 40; ++i) {
    written << QStringLiteral("%1 第%1行").arg(i);
    ASSERT_TRUE(log.Append(written.back())) << i;
    for (const std::string& f : {path, path + ".1"}) {
      if (std::filesystem::exists(f)) {
        EXPECT_LE(std::filesystem::file_size(f), 100u) << f << " after line " << i;
      }
    }
  }
  // The older file then the current one: the newest lines, whole and in order.
  const QStringList kept =
      QString::fromStdString(testing::ReadFile(path + ".1") + testing::ReadFile(path))
          .split(u'\n', Qt::SkipEmptyParts);
  ASSERT_GT(kept.size(), 5);
  EXPECT_EQ(kept, written.mid(written.size() - kept.size()));

  StatusLogFile again(path, 100);  // a later start appends
  ASSERT_TRUE(again.Append(QStringLiteral("next start")));
  EXPECT_TRUE(
      QString::fromStdString(testing::ReadFile(path)).endsWith(QStringLiteral("\nnext start\n")));
}

TEST(StatusLogFileTest, UnwritablePlaceFails) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("plain"), "");
  StatusLogFile log(dir.File("plain/status.log"));  // a file where the folder would be
  EXPECT_FALSE(log.Append(QStringLiteral("x")));
}

}  // namespace
}  // namespace kestova
