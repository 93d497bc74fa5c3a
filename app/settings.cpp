#include "app/settings.h"

#include <QStringList>

#include <chrono>
#include <exception>
#include <random>

#include "app/settings_location.h"
#include "platform/ini.h"
#include "platform/log.h"

namespace kestova {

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
  return ini::ReadString(path, "CaptureAudio", "Device", "");
}

CaptureSettings ReadCaptureSettings(const std::string& path) {
  CaptureSettings s;
  s.screen =
      ParseScreenSetting(ini::ReadString(path, "Capture", "Screen", "auto"), s.screen_unknown);
  s.restore_token = ini::ReadString(path, "Capture", "RestoreToken", "");
  s.sound_device = SoundDeviceSetting(path);
  s.keep_token = [path](const std::string& token) {
    try {
      StoreRestoreToken(path, token);
    } catch (const std::exception& e) {
      log::Status("settings", LogLevel::kWarning,
                  std::string("无法保存屏幕共享的授权，下次启动时桌面会再次询问：") + e.what());
    }
  };
  return s;
}

void StoreRestoreToken(const std::string& path, const std::string& token) {
  ini::WriteString(path, "Capture", "RestoreToken", token);
}

std::string UpdateSettingsFilePath() {
  return ProgramSettingsLocation().update;
}

bool StoredSoundFlag(const std::string& path) {
  return (ini::ReadInteger(path, "CaptureAudio", "Audio", 0) & 0xFF) != 0;
}

Settings LoadSettings(const std::string& path, const AddressSource& addresses) {
  // Every start draws a number; only a start without a station ID uses it.
  std::mt19937 rng(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  const int drawn = std::uniform_int_distribution<int>(0, 9999999)(rng);

  if (ini::ReadString(path, "onvif", "sID", "").empty()) {
    ini::WriteString(path, "onvif", "sID", std::to_string(drawn));
  }

  Settings s;
  s.stationId = QString::fromStdString(ini::ReadString(path, "onvif", "sID", ""));
  s.nFrameRate = ini::ReadInteger(path, "onvif", "nFrameRate", 25);
  s.sAsk = QString::fromStdString(ini::ReadString(path, "onvif", "sAsk", "")).toLocal8Bit();
  s.sReplay1 = QString::fromStdString(ini::ReadString(path, "onvif", "sReplay1", ""));
  s.sReplay2 = QString::fromStdString(ini::ReadString(path, "onvif", "sReplay2", ""));
  s.sReplyText = ReplyText(s, GetLocalAddressList(addresses));
  s.bAudio = StoredSoundFlag(path);
  s.captureMonitor = ini::ReadString(path, "Capture", "Monitor", "");
  s.consoleAllow =
      AllowList::Parse(ini::ReadString(path, "Console", "Allow", ""), &s.allowMalformed);
  return s;
}

ResolutionSetting ReadResolutionSetting(const std::string& path, std::string* unknown) {
  const std::string value = ini::ReadString(path, "Capture", "Resolution", "");
  const QString v = QString::fromStdString(value).trimmed().toLower();
  if (v == QLatin1String("1080p")) return ResolutionSetting::k1080p;
  if (v == QLatin1String("720p")) return ResolutionSetting::k720p;
  if (!v.isEmpty() && v != QLatin1String("ask") && unknown != nullptr) *unknown = value;
  return ResolutionSetting::kAsk;
}

}  // namespace kestova
