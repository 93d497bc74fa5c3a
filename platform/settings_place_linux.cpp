// Linux implementation of platform/settings_place.h: the package build decides.
#include "platform/settings_place.h"

namespace kestova {

SettingsPlace SettingsPlaceOfCopy(const std::string& exe_dir, const std::string& user_config_dir,
                                  bool package_build, const std::string& package_deployed) {
  return ChooseSettingsPlace(package_build, exe_dir, package_build ? user_config_dir : "",
                             package_deployed);
}

}  // namespace kestova
