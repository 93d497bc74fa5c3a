// Where the settings file onvif.ini lives, decided without Qt so that each OS's rule is
// tested where it runs. A copy built or copied by hand keeps the file beside its
// executable. An installed copy gives each user a file of their own,
// <user config folder>kestova-live/onvif.ini, seeded from the deployed file the
// administrator controls, and reads [Update] from that deployed file alone. Installed means:
// on Linux the package build (KESTOVA_INSTALLED_LAYOUT; deployed /etc/kestova-live/onvif.ini),
// on Windows a folder that holds kestova-live.installed beside the executable (the installer
// writes it; deployed: the onvif.ini beside the executable).
// One implementation file per OS (settings_place_linux.cpp, settings_place_win.cpp).
#pragma once

#include <string>

namespace kestova {

inline constexpr const char* kSettingsFileName = "onvif.ini";
inline constexpr const char* kInstalledMarker = "kestova-live.installed";

struct SettingsPlace {
  std::string file;      // read at start and written by the settings page
  std::string deployed;  // merged into file at start; empty for a copy by hand
  std::string update;    // whose [Update] the update check reads: file, or deployed installed
};

// The rule itself. exe_dir and user_config_dir end with a separator; user_config_dir is
// empty when the system names none (the file then stays beside the executable).
SettingsPlace ChooseSettingsPlace(bool installed, const std::string& exe_dir,
                                  const std::string& user_config_dir, const std::string& deployed);

// This OS's rule for a copy whose executable lies in exe_dir. package_build and
// package_deployed are the Linux build's choice; Windows looks for the marker instead.
SettingsPlace SettingsPlaceOfCopy(const std::string& exe_dir, const std::string& user_config_dir,
                                  bool package_build, const std::string& package_deployed);

}  // namespace kestova
