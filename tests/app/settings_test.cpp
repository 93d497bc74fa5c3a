#include "app/settings.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "platform/ini.h"
#include "platform/log.h"
#include "tests/app/read_only_folder.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

AddressSource Addresses(std::vector<std::string> list) {
  return [list] { return list; };
}

class SettingsTest : public ::testing::Test {
 protected:
  Settings Load(const AddressSource& addresses = Addresses({})) {
    return LoadSettings(path, addresses);
  }
  TempDir dir;
  std::string path = dir.File("onvif.ini");
};

TEST_F(SettingsTest, FirstStartWritesOnlyANewStationId) {
  const Settings s = Load();
  const QString file = QString::fromStdString(ReadFile(path));
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^\\[onvif\\]\nsID=(0|[1-9][0-9]{0,6})\n$")).match(file);
  ASSERT_TRUE(m.hasMatch()) << file.toStdString();
  EXPECT_EQ(s.stationId, m.captured(1));
  EXPECT_LE(s.stationId.toInt(), 9999999);
  EXPECT_EQ(s.nFrameRate, 25);
  EXPECT_FALSE(s.bAudio);
  EXPECT_TRUE(s.sAsk.isEmpty());
}

TEST_F(SettingsTest, StationIdIsKeptWhenPresentAndReplacedWhenEmpty) {
  const std::string present = "[onvif]\r\nsID=4711\r\nsAsk=who\r\n";
  WriteFile(path, present);
  EXPECT_EQ(Load().stationId, QStringLiteral("4711"));
  EXPECT_EQ(ReadFile(path), present) << "a present sID is never written";

  WriteFile(path, "[onvif]\nsID=\nnFrameRate=10\n");
  const Settings s = Load();
  EXPECT_FALSE(s.stationId.isEmpty());
  EXPECT_EQ(ReadFile(path), "[onvif]\nsID=" + s.stationId.toStdString() + "\nnFrameRate=10\n");
}

TEST_F(SettingsTest, ConsoleAllowListIsReadWithItsMalformedEntriesNamed) {
  WriteFile(path, "[onvif]\nsID=1\n");
  Settings s = Load();
  EXPECT_TRUE(s.consoleAllow.Allows("192.168.1.9")) << "missing: the private ranges";
  EXPECT_FALSE(s.consoleAllow.Allows("203.0.113.5"));
  EXPECT_TRUE(AllowListNotice(s).isEmpty());

  WriteFile(path, "[onvif]\nsID=1\n[Console]\nAllow=203.0.113.0/24, lab-pc 10.0.0.0/33\n");
  s = Load();
  EXPECT_TRUE(s.consoleAllow.Allows("203.0.113.5"));
  EXPECT_FALSE(s.consoleAllow.Allows("192.168.1.9"));
  EXPECT_EQ(
      AllowListNotice(s),
      QStringLiteral("设置文件 [Console] Allow 中有无法识别的地址，已忽略：lab-pc 10.0.0.0/33"));
}

TEST_F(SettingsTest, FrameRateIsDecimalOrHexAndPassedOnUnchanged) {
  struct Case {
    const char* value;
    int32_t rate;
  };
  for (const Case& c : {Case{"0x0F", 15}, Case{"0X1e", 30}, Case{"abc", 25}, Case{"", 25},
                        Case{"0", 0}, Case{"60", 60}}) {
    WriteFile(path, std::string("[onvif]\nsID=1\nnFrameRate=") + c.value + "\n");
    EXPECT_EQ(Load().nFrameRate, c.rate) << c.value;
  }
}

TEST_F(SettingsTest, SoundFlagComesOnlyFromSectionCaptureAudio) {
  struct Case {
    const char* file;
    bool on;
  };
  for (const Case& c : {
           Case{"[CaptureAudio]\nAudio=1\n", true},
           Case{"[captureaudio]\naudio=1\n", true},
           Case{"[CaptureAudio]\nAudio=0\n", false},
           Case{"[Audio]\nAudio=1\n", false},
           Case{"[onvif]\nAudio=1\n", false},
           Case{"[CaptureAudio]\nAudio=257\n", true},  // low 8 bits
           Case{"[CaptureAudio]\nAudio=256\n", false},
       }) {
    WriteFile(path, std::string("[onvif]\nsID=1\n") + c.file);
    EXPECT_EQ(Load().bAudio, c.on) << c.file;
  }
}

TEST_F(SettingsTest, MonitorComesOnlyFromSectionCapture) {
  struct Case {
    const char* file;
    const char* monitor;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"[Capture]\nMonitor=HDMI-1\n", "HDMI-1"},
           Case{"[capture]\nmonitor=2\n", "2"},
           Case{"[Capture]\nMonitor=  DP-1  \n", "DP-1"},
           Case{"[Capture]\nMonitor=\n", ""},
           Case{"[Capture]\nMonitor=投影仪\n", "投影仪"},
           Case{"[onvif]\nMonitor=HDMI-1\n", ""},
           Case{"[CaptureAudio]\nMonitor=HDMI-1\n", ""},
       }) {
    WriteFile(path, std::string("[onvif]\nsID=1\n") + c.file);
    EXPECT_EQ(Load().captureMonitor, c.monitor) << c.file;
  }
}

TEST_F(SettingsTest, ReplyTextJoinsPartsAddressesAndStationId) {
  WriteFile(path, "[onvif]\nsID=42\nsReplay1=A\nsReplay2=B\nsAsk=Probe?\n");
  Settings s = Load(Addresses({"192.168.1.20", "10.0.0.5"}));
  EXPECT_EQ(s.sReplyText, QByteArray("A[192.168.1.20],[10.0.0.5]/42B"));
  EXPECT_EQ(s.sAsk, QByteArray("Probe?"));

  s = Load(Addresses({}));
  EXPECT_EQ(s.sReplyText, QByteArray("A/42B"));
}

TEST(AddressListTest, BracketedAndCommaSeparatedInOrder) {
  EXPECT_EQ(GetLocalAddressList(Addresses({})), QString());
  EXPECT_EQ(GetLocalAddressList(Addresses({"10.1.2.3"})), QStringLiteral("[10.1.2.3]"));
  EXPECT_EQ(GetLocalAddressList(Addresses({"192.168.1.20", "10.0.0.5"})),
            QStringLiteral("[192.168.1.20],[10.0.0.5]"));
}

TEST_F(SettingsTest, CaptureSectionKeepsTheTokenBesideTheOtherSettings) {
  EXPECT_EQ(ReadCaptureSettings(path).screen, ScreenSetting::kAuto) << "no file: auto";
  EXPECT_EQ(ReadCaptureSettings(path).restore_token, "");

  WriteFile(path, "[onvif]\nsID=42\n[capture]\nscreen=Portal\n[CaptureAudio]\nDevice=dshow\n");
  ReadCaptureSettings(path).keep_token("1b2c3d-token");
  const CaptureSettings s = ReadCaptureSettings(path);
  EXPECT_EQ(s.screen, ScreenSetting::kPortal);
  EXPECT_FALSE(s.screen_unknown);
  EXPECT_EQ(s.restore_token, "1b2c3d-token");
  EXPECT_EQ(s.sound_device, "dshow");
  s.keep_token("newer");
  EXPECT_EQ(ReadCaptureSettings(path).restore_token, "newer") << "each start's token replaces";
  EXPECT_NE(ReadFile(path).find("sID=42"), std::string::npos);

  WriteFile(path, "[Capture]\nScreen=pipewire\n");
  EXPECT_TRUE(ReadCaptureSettings(path).screen_unknown);
}

TEST_F(SettingsTest, TokenThatCannotBeKeptSaysSoInTheStatusLog) {
  WriteFile(path, "[Capture]\nScreen=portal\n");
  const CaptureSettings s = ReadCaptureSettings(path);
  testing::ReadOnlyFolder read_only(dir.Path(), testing::ReadOnlyFolder::kKeepContent);
  if (!read_only.Ok()) GTEST_SKIP() << "cannot make a read-only folder here";
  std::vector<std::string> shown;
  const log::StatusWriter before =
      log::SetStatusWriter([&](LogLevel, const std::string& line) { shown.push_back(line); });
  s.keep_token("a-token");
  log::SetStatusWriter(before);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("无法保存屏幕共享的授权，下次启动时桌面会再次询问：", 0), 0u)
      << shown[0];
}

TEST_F(SettingsTest, UnwritableFolderRaisesTheErrorWithTheFullPath) {
  testing::ReadOnlyFolder read_only(dir.Path());
  if (!read_only.Ok()) GTEST_SKIP() << "cannot make a read-only folder here";
  try {
    Load();
    FAIL() << "no error raised";
  } catch (const ini::WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
}

}  // namespace
}  // namespace kestova
