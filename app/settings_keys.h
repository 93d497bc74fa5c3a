// The sections and keys of the settings file onvif.ini, named once (app/settings.h says what
// each holds). Everything in app/ that reads or writes the file goes by these names; the
// spellings are the file's and never change.
#pragma once

namespace kestova {

struct SettingsKey {
  const char* section;
  const char* key;
};

namespace settings_keys {

inline constexpr const char* kOnvif = "onvif";
inline constexpr const char* kCaptureAudio = "CaptureAudio";
inline constexpr const char* kCapture = "Capture";
inline constexpr const char* kConsole = "Console";
inline constexpr const char* kUpdate = "Update";  // read by the update check alone

inline constexpr SettingsKey kStationId{kOnvif, "sID"};
inline constexpr SettingsKey kFrameRate{kOnvif, "nFrameRate"};
inline constexpr SettingsKey kProbeText{kOnvif, "sAsk"};
inline constexpr SettingsKey kReplyBefore{kOnvif, "sReplay1"};
inline constexpr SettingsKey kReplyAfter{kOnvif, "sReplay2"};
inline constexpr SettingsKey kSound{kCaptureAudio, "Audio"};
inline constexpr SettingsKey kSoundDevice{kCaptureAudio, "Device"};
inline constexpr SettingsKey kMonitor{kCapture, "Monitor"};
inline constexpr SettingsKey kResolution{kCapture, "Resolution"};
inline constexpr SettingsKey kScreen{kCapture, "Screen"};
inline constexpr SettingsKey kRestoreToken{kCapture, "RestoreToken"};
inline constexpr SettingsKey kConsoleAllow{kConsole, "Allow"};

}  // namespace settings_keys
}  // namespace kestova
