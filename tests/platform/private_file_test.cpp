#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    const std::string parent = dir.folder(name);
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
  const PrivateFileResult r = WritePrivateFile(dir.file("missing") + testing::Separator(),
                                               "kestova-update.", "setup.exe", &byte, 1);
  EXPECT_TRUE(r.path.empty());
  EXPECT_NE(r.error.find("missing"), std::string::npos) << r.error;
  EXPECT_TRUE(std::filesystem::is_empty(Utf8Path(dir.path())));
}

}  // namespace
}  // namespace kestova
