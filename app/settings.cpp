#include "app/settings.h"

#include <chrono>
#include <random>

#include "app/settings_location.h"
#include "platform/ini.h"

namespace kestova {

QString GetLocalAddressList(const AddressSource& addresses) {
  QString list;
  for (const std::string& a : addresses()) {
    if (!list.isEmpty()) list += u',';
    list += u'[' + QString::fromStdString(a) + u']';
  }
  return list;
}

std::string SettingsFilePath() {
  return ProgramSettingsLocation().file;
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
  const QString reply1 = QString::fromStdString(ini::ReadString(path, "onvif", "sReplay1", ""));
  const QString reply2 = QString::fromStdString(ini::ReadString(path, "onvif", "sReplay2", ""));
  const QString list = GetLocalAddressList(addresses);
  s.sReplyText = (reply1 + list + u'/' + s.stationId + reply2).toLocal8Bit();
  s.bAudio = StoredSoundFlag(path);
  s.captureMonitor = ini::ReadString(path, "Capture", "Monitor", "");
  return s;
}

}  // namespace kestova
