#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf8_path.h"
#include "tests/support/test_files.h"

namespace kestova::ini {
namespace {

using kestova::testing::ReadFile;
using kestova::testing::TempDir;
using kestova::testing::WriteFile;

TEST(IniTest, ReadIsCaseInsensitiveAndStopsAtItsSection) {
  TempDir dir;
  const std::string f = dir.File("a.ini");
  WriteFile(f, "[ONVIF]\r\nSID = 42 \r\n[Audio]\r\nAudio=1\r\n[CaptureAudio]\r\nother=2\r\n");
  EXPECT_EQ(ReadString(f, "onvif", "sid", ""), "42");
  EXPECT_EQ(ReadInteger(f, "CaptureAudio", "Audio", 0), 0) << "key of another section not seen";
  EXPECT_EQ(ReadInteger(f, "audio", "AUDIO", 0), 1);
  EXPECT_EQ(ReadString(dir.File("missing.ini"), "onvif", "sID", "dflt"), "dflt");
}

TEST(IniTest, IntegerConversion) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"25", true, 25},          {"0x0F", true, 15},       {"0X0f", true, 15}, {"-3", true, -3},
      {"abc", false, 0},         {"", false, 0},           {"12a", false, 0},  {"0x", false, 0},
      {"99999999999", false, 0}, {"0xFFFFFFFF", true, -1},
  };
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(ParseInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(IniTest, ValuesAreCutAt2047Characters) {
  TempDir dir;
  const std::string f = dir.File("a.ini");
  const std::string longv(3000, 'x');
  WriteFile(f, "[s]\nk=" + longv + "\n");
  EXPECT_EQ(ReadString(f, "s", "k", "").size(), 2047u);
  // Characters, not bytes: a CJK text of 2100 characters keeps 2047 of them.
  std::string cjk;
  for (int i = 0; i < 2100; ++i) cjk += "\xe4\xb8\xad";
  WriteFile(f, "[s]\nk=" + cjk + "\n");
  EXPECT_EQ(ReadString(f, "s", "k", "").size(), 2047u * 3);
}

TEST(IniTest, WriteChangesOnlyItsLineAndCreatesWhatIsMissing) {
  TempDir dir;
  const std::string f = dir.File("a.ini");
  WriteString(f, "onvif", "sID", "123");
  EXPECT_EQ(ReadFile(f), "[onvif]\nsID=123\n");

  WriteFile(f, "; deployed\n[onvif]\nsAsk=hello\nnFrameRate=25\n\n[Other]\nx=1\n");
  WriteInteger(f, "ONVIF", "nframerate", 15);
  WriteString(f, "onvif", "sID", "7");
  WriteInteger(f, "CaptureAudio", "Audio", 1);
  EXPECT_EQ(ReadFile(f),
            "; deployed\n[onvif]\nsAsk=hello\nnframerate=15\nsID=7\n\n[Other]\nx=1\n"
            "[CaptureAudio]\nAudio=1\n");
}

// A leading UTF-8 byte-order mark is not part of the first section's name: the keys under
// it are read, a write changes them in place, and the mark stays at the front.
TEST(IniTest, ByteOrderMarkIsSkippedWhenReadingAndKeptWhenWriting) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string prefix;
    std::string eol;
  } cases[] = {
      {"BOM + CRLF", bom, "\r\n"},
      {"BOM + LF", bom, "\n"},
      {"no BOM, CRLF", "", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string f = dir.File("onvif.ini");
    const auto lines = [&c](std::initializer_list<const char*> ls) {
      std::string s = c.prefix;
      for (const char* l : ls) s += std::string(l) + c.eol;
      return s;
    };
    WriteFile(f, lines({"[onvif]", "sID=4711", "sAsk=WHO-IS", "", "[CaptureAudio]", "Audio=1"}));
    EXPECT_EQ(ReadString(f, "onvif", "sID", ""), "4711");
    EXPECT_EQ(ReadString(f, "onvif", "sAsk", ""), "WHO-IS");
    EXPECT_EQ(ReadInteger(f, "CaptureAudio", "Audio", 0), 1);

    WriteString(f, "onvif", "sID", "815");
    WriteInteger(f, "onvif", "nFrameRate", 10);
    const std::string after = ReadFile(f);
    EXPECT_EQ(after, lines({"[onvif]", "sID=815", "sAsk=WHO-IS", "nFrameRate=10", "",
                            "[CaptureAudio]", "Audio=1"}));
    EXPECT_EQ(after.compare(0, c.prefix.size(), c.prefix), 0) << "the file's first bytes";
    size_t sections = 0;
    for (size_t at = after.find("[onvif]"); at != std::string::npos;
         at = after.find("[onvif]", at + 1)) {
      ++sections;
    }
    EXPECT_EQ(sections, 1u);
    EXPECT_EQ(ReadString(f, "onvif", "sID", ""), "815");
  }
}

// The listing that the merge of the deployed settings walks: each section and key once, in
// file order, under the same rules as ReadString (the mark, letter case, a section opened
// twice, comments).
TEST(IniTest, SectionsAndKeysAreListedOnceInFileOrder) {
  TempDir dir;
  const std::string f = dir.File("onvif.ini");
  EXPECT_TRUE(ReadSectionNames(f).empty()) << "no file";
  EXPECT_TRUE(ReadSection(f, "onvif").empty()) << "no file";
  EXPECT_FALSE(HasKey(f, "onvif", "sID")) << "no file";

  WriteFile(f,
            "\xEF\xBB\xBF[onvif]\r\nsID=1\r\nsAsk = \"WHO IS\" \r\n; note=x\r\nempty=\r\n"
            "[Other]\r\nk=v\r\n[ONVIF]\r\nSID=2\r\nnFrameRate=25\r\n");
  EXPECT_EQ(ReadSectionNames(f), (std::vector<std::string>{"onvif", "Other"}));
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ReadSection(f, "ONVIF"),
            (Entries{{"sID", "1"}, {"sAsk", "\"WHO IS\""}, {"empty", ""}, {"nFrameRate", "25"}}));
  EXPECT_EQ(ReadString(f, "onvif", "SID", ""), "1") << "the first of two, as listed";
  EXPECT_TRUE(HasKey(f, "onvif", "EMPTY")) << "an empty value still counts";
  EXPECT_TRUE(HasKey(f, "Onvif", "nframerate")) << "from the section's second part";
  EXPECT_FALSE(HasKey(f, "onvif", "note")) << "a comment is no key";
  EXPECT_FALSE(HasKey(f, "onvif", "k")) << "a key of another section";
}

TEST(IniTest, UnwritableFolderRaisesWithTheFullPath) {
  // Below a regular file nobody can create anything, not even root.
  TempDir dir;
  WriteFile(dir.File("plain"), "");
  const std::string f = dir.File("plain") + kestova::testing::Separator() + "onvif.ini";
  try {
    WriteString(f, "onvif", "sID", "1");
    FAIL() << "no error";
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + f);
  }
}

TEST(IniTest, ReadOnlyFolderRaises) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::permissions(Utf8Path(dir.Path()), fs::perms::owner_read | fs::perms::owner_exec);
  // root, and Windows (where the read-only mark of a folder does not stop new files), can
  // still write there: nothing to see.
  if (std::ofstream(Utf8Path(dir.File("probe")))) GTEST_SKIP() << "the folder stays writable";
  EXPECT_THROW(WriteString(dir.File("onvif.ini"), "onvif", "sID", "1"), WriteError);
}

TEST(IniTest, AValueThatReadsTheSameIsNotWritten) {
  // Not written shows as the file kept byte for byte (a write would respell its line).
  struct Case {
    const char* before;
    const char* key;
    const char* value;  // written as text; null: the integer below
    int integer;
    const char* after;  // null: the file stays as it was
  } cases[] = {
      {"[s]\nk = 1 \n", "k", "1", 0, nullptr},
      {"[S]\nK=x\r\n", "k", "x", 0, nullptr},
      {"[s]\nk=\"a b\"\n", "k", "a b", 0, nullptr},
      {"[s]\nk=\n", "k", "", 0, nullptr},
      {"[s]\nk=0x19\n", "k", nullptr, 25, nullptr},
      {"[s]\nk= 25\n", "k", nullptr, 25, nullptr},
      {"[s]\nk=0x19\n", "k", nullptr, 26, "[s]\nk=26\n"},
      {"[s]\nk=abc\n", "k", nullptr, 0, "[s]\nk=0\n"},
      {"[s]\n", "k", nullptr, 0, "[s]\nk=0\n"},
      {"[s]\n", "k", "", 0, "[s]\nk=\n"},
      {"[s]\nk=1\n", "k", "2", 0, "[s]\nk=2\n"},
      {"[s]\nk=1\n[t]\n", "other", "1", 0, "[s]\nk=1\nother=1\n[t]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " <- " + (c.value ? c.value : std::to_string(c.integer)));
    TempDir dir;
    const std::string f = dir.File("a.ini");
    WriteFile(f, c.before);
    if (c.value != nullptr) {
      WriteString(f, "s", c.key, c.value);
    } else {
      WriteInteger(f, "s", c.key, c.integer);
    }
    EXPECT_EQ(ReadFile(f), c.after != nullptr ? c.after : c.before);
  }
}

TEST(IniTest, AWriteLeavesOnlyTheFileAndARefusedOneLeavesItAsItWas) {
  TempDir dir;
  const std::string f = dir.File("onvif.ini");
  WriteString(f, "onvif", "sID", "1");
  WriteString(f, "onvif", "sID", "2");
  EXPECT_EQ(ReadFile(f), "[onvif]\nsID=2\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Utf8Path(dir.Path()))) {
    names.push_back(Utf8Text(e.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"onvif.ini"}) << "the file written beside is gone";

  // Marked read-only (Windows: the attribute), the file is not replaced behind the mark.
  namespace fs = std::filesystem;
  fs::permissions(Utf8Path(f), fs::perms::owner_read | fs::perms::group_read);
  if (std::ofstream(Utf8Path(f), std::ios::app)) GTEST_SKIP() << "root may write it anyway";
  EXPECT_THROW(WriteString(f, "onvif", "sID", "3"), WriteError);
  EXPECT_EQ(ReadFile(f), "[onvif]\nsID=2\n");
  fs::permissions(Utf8Path(f), fs::perms::owner_write, fs::perm_options::add);
}

// A program installed in D:\直播\ keeps its settings beside itself.
TEST(IniTest, FoldersWithNonAsciiNames) {
  struct Case {
    const char* folder;
    const char* inner;  // a folder inside it, or ""
  } cases[] = {
      {"\xe7\x9b\xb4\xe6\x92\xad", ""},  // 直播
      {"Lehrer \xc3\x9c"
       "bung",
       ""},                                                        // Lehrer Übung
      {"\xe6\x95\x99\xe5\xae\xa4 1", "\xe5\xbd\x95\xe5\x83\x8f"},  // 教室 1, 录像
      {"\xd0\xba\xd0\xbb\xd0\xb0\xd1\x81\xd1\x81", ""},            // класс
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string name = c.folder;
    if (*c.inner != '\0') name += kestova::testing::Separator() + c.inner;
    const std::string f = dir.Folder(name) + "onvif.ini";
    ASSERT_NO_THROW(WriteString(f, "onvif", "sID", "42")) << name;
    WriteInteger(f, "onvif", "nFrameRate", 15);
    EXPECT_EQ(ReadString(f, "onvif", "sID", "none"), "42") << name;
    EXPECT_EQ(ReadInteger(f, "onvif", "nFrameRate", 0), 15) << name;
    // The file is where the name says, not in a folder named after mis-read bytes.
    EXPECT_EQ(ReadFile(f), "[onvif]\nsID=42\nnFrameRate=15\n") << name;
    const std::filesystem::directory_iterator only(Utf8Path(dir.Path()));
    EXPECT_EQ(only->path().filename(), Utf8Path(c.folder)) << name;
    EXPECT_EQ(std::next(only), std::filesystem::directory_iterator()) << name;
  }
}

}  // namespace
}  // namespace kestova::ini
