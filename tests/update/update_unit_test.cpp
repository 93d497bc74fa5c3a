// Version comparison, signature check, settings and the private installer file; none of
// these needs the network.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/private_file.h"
#include "tests/support/test_support.h"
#include "update/update_answer.h"
#include "update/update_check.h"

namespace kestova {
namespace {

TEST(CompareVersionTest, ComparesPartsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"2.4.2.7", "2.4.2.10", -1},  // 10 > 7 as numbers, not as text
      {"2.4.2.7", "2.4.2.7", 0},
      {"2.4.3.0", "2.4.2.9", 1},
      {"2.4.2.7", "2.4.2.x", 1},  // x counts as -1
      {"2.4.2.x", "2.4.2.-1", 0},
      {"0.0.0.0", "0.0.0.1", -1},
      {"3.0.0.0", "2.99.99.99", 1},  // the first differing part decides
      {"1", "2", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersion(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
        << c.a << " vs " << c.b;
  }
}

TEST(CompareVersionTest, DifferentPartCountsCannotBeCompared) {
  for (const char* remote : {"2.4.2", "2.4.2.7.1", ""}) {
    try {
      CompareVersion(QStringLiteral("2.4.2.7"), QString::fromLatin1(remote));
      ADD_FAILURE() << "no error for " << remote;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Uncomparable versions: number of dots differ!");
    }
  }
}

TEST(VerifyEd25519Test, AcceptsOnlyTheSignedBytesUnderTheRightKey) {
  // RFC 8032, section 7.1, tests 1 and 2.
  const QByteArray key1 =
      QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const QByteArray sig1 = QByteArray::fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
      "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const QByteArray key2 =
      QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const QByteArray msg2 = QByteArray::fromHex("72");
  const QByteArray sig2 = QByteArray::fromHex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
      "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(VerifyEd25519(key1, QByteArray(), sig1));
  EXPECT_TRUE(VerifyEd25519(key2, msg2, sig2));

  QByteArray flipped = sig2;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(VerifyEd25519(key2, msg2, flipped));
  EXPECT_FALSE(VerifyEd25519(key2, QByteArray::fromHex("73"), sig2));  // other message
  EXPECT_FALSE(VerifyEd25519(key1, msg2, sig2));                       // other key
  EXPECT_FALSE(VerifyEd25519(key2, msg2, sig2.left(63)));
  EXPECT_FALSE(VerifyEd25519(key2, msg2, sig2 + '\0'));
  EXPECT_FALSE(VerifyEd25519(key2.left(31), msg2, sig2));
  EXPECT_FALSE(VerifyEd25519(QByteArray(), msg2, sig2));
}

TEST(LoadUpdateSettingsTest, ReadsTheUpdateSection) {
  testing::TempDir dir;
  const std::string ini = dir.File("onvif.ini");
  const std::string hex = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
  testing::WriteFile(ini, "[onvif]\nHost=wrong\n[Update]\nHost = updates.example.org \nPublicKey=" +
                              hex + "\nCACert=certs/ca.pem\n");
  const UpdateSettings s = LoadUpdateSettings(ini);
  EXPECT_EQ(s.host, QStringLiteral("updates.example.org"));
  EXPECT_EQ(s.publicKey, QByteArray::fromHex(QByteArray::fromStdString(hex)));
  EXPECT_FALSE(s.publicKeyMalformed);
  EXPECT_EQ(std::filesystem::path(s.caCertPath.toStdString()),
            std::filesystem::path(dir.File("certs/ca.pem")));
  EXPECT_EQ(s.port, 8201);

  // A path that is absolute on this OS is kept ("/etc/..." is not one on Windows).
  const std::string elsewhere = dir.File("elsewhere/ca.pem");
  testing::WriteFile(ini, "[Update]\nCACert=" + elsewhere + "\n");
  const UpdateSettings absolute = LoadUpdateSettings(ini);
  EXPECT_EQ(std::filesystem::path(absolute.caCertPath.toStdString()),
            std::filesystem::path(elsewhere));
  EXPECT_TRUE(absolute.host.isEmpty());
  EXPECT_TRUE(absolute.publicKey.isEmpty());
  EXPECT_FALSE(absolute.publicKeyMalformed);

  const UpdateSettings missing = LoadUpdateSettings(dir.File("none.ini"));
  EXPECT_TRUE(missing.host.isEmpty());
  EXPECT_TRUE(missing.caCertPath.isEmpty());
}

TEST(LoadUpdateSettingsTest, MalformedPublicKeyIsFlaggedAndNotUsed) {
  testing::TempDir dir;
  const std::string ini = dir.File("onvif.ini");
  const std::string good = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
  for (const std::string& bad : {good.substr(1), good + "00", "zz" + good.substr(2),
                                 good.substr(0, 30) + " " + good.substr(31)}) {
    testing::WriteFile(ini, "[Update]\nPublicKey=" + bad + "\n");
    const UpdateSettings s = LoadUpdateSettings(ini);
    EXPECT_TRUE(s.publicKey.isEmpty()) << bad;
    EXPECT_TRUE(s.publicKeyMalformed) << bad;
  }
}

TEST(WritePrivateFileTest, WritesIntoAFreshOwnerOnlyFolder) {
  testing::TempDir dir;
  const std::string content = "#!/bin/sh\nexit 0\n";
  const PrivateFileResult first =
      WritePrivateFile(dir.Path(), "kestova-update.", "Trelvanix", content.data(), content.size());
  ASSERT_FALSE(first.path.empty()) << first.error;
  const PrivateFileResult second =
      WritePrivateFile(dir.Path(), "kestova-update.", "Trelvanix", content.data(), content.size());
  ASSERT_FALSE(second.path.empty()) << second.error;
  EXPECT_NE(first.path, second.path);  // a new folder each time, never a known path

  const std::filesystem::path file(first.path);
  EXPECT_EQ(file.filename(), "Trelvanix");
  EXPECT_EQ(file.parent_path().parent_path(), std::filesystem::path(dir.Path()).parent_path());
  EXPECT_EQ(testing::ReadFile(first.path), content);
  namespace fs = std::filesystem;
  const fs::file_status folder = fs::symlink_status(file.parent_path());
  const fs::file_status written = fs::symlink_status(file);
  EXPECT_EQ(folder.type(), fs::file_type::directory);
  EXPECT_EQ(written.type(), fs::file_type::regular);
#ifndef _WIN32  // owner-only modes are the POSIX form; Windows keeps the folder's ACL instead
  EXPECT_EQ(folder.permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(written.permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
#endif
}

TEST(WritePrivateFileTest, FailureIsExplainedAndLeavesNothing) {
  testing::TempDir dir;
  const char byte = 'x';
  const PrivateFileResult r =
      WritePrivateFile(dir.File("missing/"), "kestova-update.", "Trelvanix", &byte, 1);
  EXPECT_TRUE(r.path.empty());
  EXPECT_NE(r.error.find("missing"), std::string::npos) << r.error;
  // The reason reaches the status log, in Chinese.
  EXPECT_EQ(r.error.rfind("无法在 ", 0), 0u) << r.error;
#ifndef _WIN32
  EXPECT_NE(r.error.find("（文件夹不存在）"), std::string::npos) << r.error;
#endif
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

class LinesUi final : public UpdateUi {
 public:
  void ShowStatus(const QString& text) override { lines << text; }
  void SetNotice(const QString& text) override { notices << text; }
  void BeginProgress(qint64) override {}
  void SetProgress(qint64) override {}
  void EndProgress() override {}
  QStringList lines;
  QStringList notices;
};

// No Host: a hand-built copy reports a failed check; the package's updates come from apt.
TEST(UpdateCheckerTest, NoHostMeansNoRequest) {
  const QString version = QStringLiteral("当前版本：") + OwnVersionText();
  struct Case {
    bool packageManaged;
    int result;
    QStringList lines;
  };
  const Case cases[] = {
      {false,
       -2,
       {version, QStringLiteral("尝试检查版本更新..."),
        QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用"),
        QStringLiteral("原因：设置文件中 [Update] 没有 Host（更新服务器）")}},
      {true, 0, {version, QStringLiteral("本软件由系统的软件包管理器（apt）更新，不检查更新")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packageManaged);
    LinesUi ui;
    UpdateSettings settings;
    settings.packageManaged = c.packageManaged;
    UpdateChecker checker(ui, settings);
    EXPECT_EQ(checker.CheckNewVersion(), c.result);
    EXPECT_EQ(ui.lines, c.lines);
    EXPECT_TRUE(ui.notices.isEmpty());
  }
}

#ifndef _WIN32  // TMPDIR and another user's folder (chown) are the POSIX form
// The folder an earlier update saved its installer in goes at the next check; another user's
// folder of the same pattern stays.
TEST(UpdateCheckerTest, CheckRemovesTheInstallerFoldersOfEarlierUpdates) {
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  const std::string content = "#!/bin/sh\nexit 0\n";
  const PrivateFileResult left =
      WritePrivateFile(tmp.Path(), "kestova-update.", "Trelvanix", content.data(), content.size());
  ASSERT_FALSE(left.path.empty()) << left.error;
  const std::string foreign = tmp.File("kestova-update.Xy12ab");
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
#endif

TEST(UpdateCheckerTest, CheckAfterAbortDoesNothing) {
  LinesUi ui;
  UpdateSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  UpdateChecker checker(ui, settings);
  checker.Abort();
  EXPECT_EQ(checker.CheckNewVersion(), 0);
  EXPECT_TRUE(ui.lines.isEmpty());
}

}  // namespace
}  // namespace kestova
