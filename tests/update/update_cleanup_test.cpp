// The clean-up of earlier updates' installer folders, with a folder of another user (Linux
// only: it sets TMPDIR and hands a folder to another owner).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/private_file.h"
#include "tests/support/test_support.h"
#include "update/update_check.h"

namespace kestova {
namespace {

class LinesUi final : public UpdateUi {
 public:
  void showStatus(const QString& text) override { lines << text; }
  void setNotice(const QString& text) override { notices << text; }
  void BeginProgress(qint64) override {}
  void SetProgress(qint64) override {}
  void EndProgress() override {}
  QStringList lines;
  QStringList notices;
};

// The folder an earlier update saved its installer in goes at the next check; another user's
// folder of the same pattern stays.
TEST(UpdateCheckerTest, CheckRemovesTheInstallerFoldersOfEarlierUpdates) {
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string content = "#!/bin/sh\nexit 0\n";
  const PrivateFileResult left =
      WritePrivateFile(tmp.path(), "kestova-update.", "Trelvanix", content.data(), content.size());
  ASSERT_FALSE(left.path.empty()) << left.error;
  const std::string foreign = tmp.file("kestova-update.Xy12ab");
  std::filesystem::create_directory(foreign);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  LinesUi ui;
  UpdateSettings settings;
  settings.packageManaged = true;
  UpdateChecker checker(ui, settings);
  EXPECT_EQ(checker.CheckNewVersion(), 0);
  ::unsetenv("TMPDIR");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(left.path).parent_path()));
  if (root) {
    EXPECT_TRUE(std::filesystem::is_directory(foreign)) << "another user's folder";
  }
}

}  // namespace
}  // namespace kestova
