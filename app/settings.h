// The settings file onvif.ini (beside the executable, or per user when installed: see
// app/settings_location.h), read once at start. Its keys are named in app/settings_keys.h.
//
//   [onvif]
//   sID=<station ID, decimal; made and written on the first start>
//   nFrameRate=<output pictures per second, default 25; decimal or 0x hex>
//   sAsk=<discovery probe text to answer>
//   sReplay1=<reply text before the address list>   sReplay2=<reply text after the station ID>
//   [CaptureAudio]
//   Audio=<1 sound capture on, 0 off; default 0>
//   Device=<the sound input: empty for what the default output plays (PulseAudio's monitor,
//           WASAPI loopback on Windows); "recording" for the default recording device;
//           "dshow" for the DirectShow device
//           "audio=virtual-audio-capturer"; "<FFmpeg input>:<name>" for another; any
//           other name for the DirectShow device of that name (media/ff_sound_input.h)>
//   [Capture]
//   Screen=<auto (default), x11 or portal: the screen source (platform/screen_choice.h)>
//   RestoreToken=<written by the program after the teacher allowed the portal's screen sharing>
//   Monitor=<the monitor to capture: empty for the primary, a name or a number
//            (app/monitor_choice.h)>
//   Resolution=<ask (default): the start asks; 1080p or 720p: the start takes that one>
//   [Console]
//   Allow=<the addresses and CIDR ranges that may connect and are answered by discovery
//          (platform/allow_list.h); empty or missing: the private, link-local and
//          loopback ranges>
//
// The update check keeps its own section [Update] (update/update_check.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/capture.h"
#include "platform/allow_list.h"
#include "platform/settings_place.h"

namespace kestova {

// Values taken from the file at start and held for the life of the process; the settings
// page changes the file, and these only at the next start. Main thread only.
struct Settings {
  QString stationId;           // sID as read back after any write
  int32_t nFrameRate = 25;     // passed on unchanged, even 0 or 60
  QByteArray sAsk;             // probe text, in the locale's narrow encoding
  QByteArray sReplyText;       // sReplay1 + address list + "/" + station ID + sReplay2, narrow
  QString sReplay1, sReplay2;  // as read, for a reply made again with new addresses
  bool bAudio = false;         // sound flag: the low 8 bits of Audio
  std::string captureMonitor;  // [Capture] Monitor, as written (UTF-8)
  AllowList consoleAllow = AllowList::Default();  // [Console] Allow
  std::vector<std::string> allowMalformed;        // its entries that are no address or range
};

// The host's IPv4 addresses, in the system's order.
using AddressSource = std::function<std::vector<std::string>()>;

// "[a],[b],..." from the addresses; empty when there are none.
QString GetLocalAddressList(const AddressSource& addresses);

// The discovery reply of s for the address list `list` ("[a],[b]").
QByteArray ReplyText(const Settings& s, const QString& list);

// The status line naming the entries of [Console] Allow that were left out; empty when
// there are none.
QString AllowListNotice(const Settings& s);

// Full path of the settings file: the executable's folder followed by onvif.ini, or the
// user's own file for a build for the package (app/settings_location.h).
std::string SettingsFilePath();
// The file whose [Update] section the update check reads: SettingsFilePath(), or the deployed
// file for the package.
std::string UpdateSettingsFilePath();

// The sound flag as the file holds it now: the low 8 bits of [CaptureAudio] Audio.
bool StoredSoundFlag(const std::string& path);

// The settings page's choices, stored at once for the next start: [onvif] nFrameRate and
// [CaptureAudio] Audio (1 or 0). Throw ini::WriteError when the file cannot be written.
void StoreFrameRate(const std::string& path, int32_t rate);
void StoreSoundFlag(const std::string& path, bool on);

// [CaptureAudio] Device, as written (UTF-8; empty when missing).
std::string SoundDeviceSetting(const std::string& path);

// [Capture] Screen and RestoreToken and [CaptureAudio] Device for the captures; a new token
// the portal hands out is written back to the file (a failure goes to the status log).
CaptureSettings ReadCaptureSettings(const std::string& path);
// Keeps the portal's token for the next start. Throws ini::WriteError when the file cannot be
// written.
void StoreRestoreToken(const std::string& path, const std::string& token);

// Reads the file at path (creating it, or its sID, when missing). Throws ini::WriteError
// ("Unable to write to <path>") when a new sID cannot be written; nothing after it is read.
Settings LoadSettings(const std::string& path, const AddressSource& addresses);

// [Capture] Resolution, read before the settings are loaded (the question comes first).
enum class ResolutionSetting { kAsk, k1080p, k720p };
// A value other than ask, 1080p or 720p (any letter case) reads as kAsk and is given back in
// *unknown.
ResolutionSetting ReadResolutionSetting(const std::string& path, std::string* unknown);

}  // namespace kestova
