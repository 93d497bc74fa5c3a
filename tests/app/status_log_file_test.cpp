#include "app/status_log_file.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <string>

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
    std::string got = ChooseStatusLogPath(c.installed, "/opt/kl/onvif.ini", c.state_home, c.home);
    // Windows joins the file name to the folder with its own separator.
    std::replace(got.begin(), got.end(), '\\', '/');
    EXPECT_EQ(got, c.expected) << c.installed << " '" << c.state_home << "' '" << c.home << "'";
  }
}

TEST(StatusLogFileTest, KeepsEveryLineWithinTwoBoundedFiles) {
  testing::TempDir dir;
  const std::string path = dir.file("state/kestova-live/status.log");  // folders made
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
  testing::WriteFile(dir.file("plain"), "");
  StatusLogFile log(dir.file("plain/status.log"));  // a file where the folder would be
  EXPECT_FALSE(log.Append(QStringLiteral("x")));
}

}  // namespace
}  // namespace kestova
