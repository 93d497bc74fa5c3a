#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"
#include "tests/support/test_files.h"

namespace kestova {
namespace {

using testing::TempDir;

// The update is written into the user's temporary folder, which may be below a user name
// outside ASCII (C:\Users\王老师\AppData\Local\Temp\).
TEST(PrivateFileTest, WritesBelowFoldersWithNonAsciiNames) {
  const char* const folders[] = {
      "plain",
      "\xe7\x8e\x8b\xe8\x80\x81\xe5\xb8\x88",  // 王老师
      "M\xc3\xbcller",                         // Müller
  };
  const std::string content("MZ\0\x01update", 10);
  for (const char* name : folders) {
    TempDir dir;
    const std::string parent = dir.Folder(name);
    const PrivateFileResult r =
        WritePrivateFile(parent, "kestova-update.", "setup.exe", content.data(), content.size());
    ASSERT_FALSE(r.path.empty()) << name << ": " << r.error;
    EXPECT_EQ(r.path.rfind(parent + "kestova-update.", 0), 0u) << r.path;
    EXPECT_EQ(testing::ReadFile(r.path), content) << name;
    const std::filesystem::path file = Utf8Path(r.path);
    EXPECT_EQ(file.filename(), "setup.exe");
    EXPECT_EQ(file.parent_path().parent_path(), Utf8Path(parent).parent_path()) << name;
  }
}

TEST(PrivateFileTest, FailureIsExplainedAndLeavesNothing) {
  TempDir dir;
  const char byte = 'x';
  const PrivateFileResult r = WritePrivateFile(dir.File("missing") + testing::Separator(),
                                               "kestova-update.", "setup.exe", &byte, 1);
  EXPECT_TRUE(r.path.empty());
  EXPECT_NE(r.error.find("missing"), std::string::npos) << r.error;
  EXPECT_TRUE(std::filesystem::is_empty(Utf8Path(dir.Path())));
}

// What earlier updates left is removed; anything that only looks like it is kept.
TEST(PrivateFileTest, RemovesOnlyTheFoldersItMade) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string content = "installer";
  const auto made = [&] {
    const PrivateFileResult r = WritePrivateFile(dir.Path(), "kestova-update.", "setup.exe",
                                                 content.data(), content.size());
    EXPECT_FALSE(r.path.empty()) << r.error;
    return Utf8Path(r.path).parent_path();
  };
  const fs::path first = made();
  const fs::path second = made();
  // Names near the pattern, a plain file with the pattern's name, and a folder that holds a
  // folder (not what the program makes).
  const char* const kept_names[] = {"kestova-update.abc", "kestova-update.abcdefg",
                                    "kestova-update.ab-def", "other-update.abcdef"};
  for (const char* name : kept_names) fs::create_directory(Utf8Path(dir.File(name)));
  testing::WriteFile(dir.File("kestova-update.file01"), "not a folder");
  fs::create_directory(Utf8Path(dir.File("kestova-update.withdr")));
  fs::create_directory(Utf8Path(dir.File("kestova-update.withdr")) / "inner");
  // A link with the pattern's name to a folder of the user's: neither it nor what it
  // points to is touched (where the system lets the test make a link).
  const std::string target = dir.Folder("target");
  testing::WriteFile(target + "keep", "keep");
  std::error_code linked;
  fs::create_directory_symlink(Utf8Path(target), Utf8Path(dir.File("kestova-update.link00")),
                               linked);

  EXPECT_EQ(RemovePrivateFolders(dir.Path(), "kestova-update."), 2);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  for (const char* name : kept_names) EXPECT_TRUE(fs::is_directory(Utf8Path(dir.File(name))));
  EXPECT_EQ(testing::ReadFile(dir.File("kestova-update.file01")), "not a folder");
  EXPECT_TRUE(fs::is_directory(Utf8Path(dir.File("kestova-update.withdr")) / "inner"));
  EXPECT_EQ(testing::ReadFile(target + "keep"), "keep");
  if (!linked) {
    EXPECT_TRUE(fs::is_symlink(Utf8Path(dir.File("kestova-update.link00"))));
  }
  EXPECT_EQ(RemovePrivateFolders(dir.File("missing") + testing::Separator(), "kestova-update."), 0);
}

}  // namespace
}  // namespace kestova
