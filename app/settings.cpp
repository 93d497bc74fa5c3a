#include "app/settings.h"

#include <QStringList>

#include <chrono>
#include <exception>
#include <random>

#include "app/settings_keys.h"
#include "app/settings_location.h"
#include "platform/ini.h"
#include "platform/log.h"

namespace kestova {
namespace {

namespace keys = settings_keys;

std::string Read(const std::string& path, const SettingsKey& k) {
  return ini::ReadString(path, k.section, k.key, "");
}

QString ReadText(const std::string& path, const SettingsKey& k) {
  return QString::fromStdString(Read(path, k));
}

}  // namespace

QString GetLocalAddressList(const AddressSource& addresses) {
  QString list;
  for (const std::string& a : addresses()) {
    if (!list.isEmpty()) list += u',';
    list += u'[' + QString::fromStdString(a) + u']';
  }
  return list;
}

QByteArray ReplyText(const Settings& s, const QString& list) {
  return (s.sReplay1 + list + u'/' + s.stationId + s.sReplay2).toLocal8Bit();
}

QString AllowListNotice(const Settings& s) {
  if (s.allowMalformed.empty()) return {};
  QStringList entries;
  for (const std::string& e : s.allowMalformed) entries << QString::fromStdString(e);
  return QStringLiteral("设置文件 [Console] Allow 中有无法识别的地址，已忽略：") +
         entries.join(u' ');
}

std::string SettingsFilePath() {
  return ProgramSettingsLocation().file;
}

std::string SoundDeviceSetting(const std::string& path) {
  return Read(path, keys::kSoundDevice);
}

CaptureSettings ReadCaptureSettings(const std::string& path) {
  CaptureSettings s;
  s.screen = ParseScreenSetting(
      ini::ReadString(path, keys::kScreen.section, keys::kScreen.key, "auto"), s.screen_unknown);
  s.restore_token = Read(path, keys::kRestoreToken);
  s.sound_device = SoundDeviceSetting(path);
  s.keep_token = [path](const std::string& token) {
    try {
      StoreRestoreToken(path, token);
    } catch (const ini::WriteError& e) {
      log::Write("settings", LogLevel::kWarning, e.what());
      log::Status("settings", LogLevel::kWarning,
                  "无法保存屏幕共享的授权，下次启动时桌面会再次询问：无法写入 " + e.Path());
    } catch (const std::exception& e) {
      log::Write("settings", LogLevel::kWarning, e.what());
      log::Status("settings", LogLevel::kWarning,
                  "无法保存屏幕共享的授权，下次启动时桌面会再次询问");
    }
  };
  return s;
}

void StoreRestoreToken(const std::string& path, const std::string& token) {
  ini::WriteString(path, keys::kRestoreToken.section, keys::kRestoreToken.key, token);
}

std::string UpdateSettingsFilePath() {
  return ProgramSettingsLocation().update;
}

bool StoredSoundFlag(const std::string& path) {
  return (ini::ReadInteger(path, keys::kSound.section, keys::kSound.key, 0) & 0xFF) != 0;
}

void StoreFrameRate(const std::string& path, int32_t rate) {
  ini::WriteInteger(path, keys::kFrameRate.section, keys::kFrameRate.key, rate);
}

void StoreSoundFlag(const std::string& path, bool on) {
  ini::WriteInteger(path, keys::kSound.section, keys::kSound.key, on ? 1 : 0);
}

Settings LoadSettings(const std::string& path, const AddressSource& addresses) {
  // Every start draws a number; only a start without a station ID uses it.
  std::mt19937 rng(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  const int drawn = std::uniform_int_distribution<int>(0, 9999999)(rng);

  if (Read(path, keys::kStationId).empty()) {
    ini::WriteString(path, keys::kStationId.section, keys::kStationId.key, std::to_string(drawn));
  }

  Settings s;
  s.stationId = ReadText(path, keys::kStationId);
  s.nFrameRate = ini::ReadInteger(path, keys::kFrameRate.section, keys::kFrameRate.key, 25);
  s.sAsk = ReadText(path, keys::kProbeText).toLocal8Bit();
  s.sReplay1 = ReadText(path, keys::kReplyBefore);
  s.sReplay2 = ReadText(path, keys::kReplyAfter);
  s.sReplyText = ReplyText(s, GetLocalAddressList(addresses));
  s.bAudio = StoredSoundFlag(path);
  s.captureMonitor = Read(path, keys::kMonitor);
  s.consoleAllow = AllowList::Parse(Read(path, keys::kConsoleAllow), &s.allowMalformed);
  return s;
}

ResolutionSetting ReadResolutionSetting(const std::string& path, std::string* unknown) {
  const std::string value = Read(path, keys::kResolution);
  const QString v = QString::fromStdString(value).trimmed().toLower();
  if (v == QLatin1String("1080p")) return ResolutionSetting::k1080p;
  if (v == QLatin1String("720p")) return ResolutionSetting::k720p;
  if (!v.isEmpty() && v != QLatin1String("ask") && unknown != nullptr) *unknown = value;
  return ResolutionSetting::kAsk;
}

}  // namespace kestova
