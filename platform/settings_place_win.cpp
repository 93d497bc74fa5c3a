// Windows implementation of platform/settings_place.h: the installer's marker decides.
#include <windows.h>

#include "platform/settings_place.h"
#include "platform/win_text.h"

namespace kestova {

SettingsPlace SettingsPlaceOfCopy(const std::string& exe_dir, const std::string& user_config_dir,
                                  bool /*package_build*/, const std::string& /*package_deployed*/) {
  // Under Program Files a normal user cannot write beside the executable; the installer
  // marks its folder so, and leaves the deployed settings there.
  const DWORD marker = GetFileAttributesW(win::Widen(exe_dir + kInstalledMarker).c_str());
  const bool installed =
      marker != INVALID_FILE_ATTRIBUTES && (marker & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return ChooseSettingsPlace(installed, exe_dir, user_config_dir, exe_dir + kSettingsFileName);
}

}  // namespace kestova
