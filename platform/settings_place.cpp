#include "platform/settings_place.h"

namespace kestova {

SettingsPlace ChooseSettingsPlace(bool installed, const std::string& exe_dir,
                                  const std::string& user_config_dir, const std::string& deployed) {
  const std::string beside = exe_dir + kSettingsFileName;
  const std::string update = installed ? deployed : beside;
  if (!installed || user_config_dir.empty()) return {beside, {}, update};
  // The separator the system gave the folder with ('\' on Windows).
  const char sep = user_config_dir.back() == '\\' ? '\\' : '/';
  return {user_config_dir + "kestova-live" + sep + kSettingsFileName, deployed, update};
}

}  // namespace kestova
