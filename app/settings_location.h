// Where the settings file lives. Built by hand, the program keeps onvif.ini beside itself
// (made 0600: it names the update server and its key). Built for the package
// (KESTOVA_INSTALLED_LAYOUT), each user has a file of their own,
// UserConfigDir() + "kestova-live/onvif.ini" (made 0644), and the administrator's deployed
// file (/etc/kestova-live/onvif.ini) seeds it: at every start each key of the deployed file
// that the user's file lacks is added to it, section by section; a key the user's file has is
// never touched, so an upgrade of the package changes no value a user already has. The
// station ID is never taken from the deployed file: each user's copy draws its own. The
// [Update] section is not copied either: the installed program reads it from the deployed
// file alone, so no user's file can choose the update server or the key it trusts.
#pragma once

#include <string>

namespace kestova {

struct SettingsLocation {
  std::string file;      // read at start and written by the settings page
  std::string deployed;  // merged into file at start; empty for a hand build
  std::string update;    // whose [Update] the update check reads: file, or deployed installed
};

// installed: the build option. user_config_dir with a trailing separator (empty when the
// system names none: the file then stays beside the executable).
SettingsLocation ChooseSettingsLocation(bool installed, const std::string& exe_dir,
                                        const std::string& user_config_dir,
                                        const std::string& deployed);

// The location of this build on this machine.
SettingsLocation ProgramSettingsLocation();

enum class MergeResult {
  kNothingDeployed,  // the deployed file is missing or cannot be read: file untouched
  kUpToDate,         // file already has every deployed key
  kAdded,            // missing keys were added (a fresh file made, its folder too)
  kCannotWrite,      // file or its folder cannot be written: the start reports it when it
                     // writes the station ID ("Unable to write to <file>")
};

// A file it makes is 0644, in folders it makes 0755.
MergeResult MergeDeployedSettings(const std::string& deployed, const std::string& file);

// Runs the merge of ProgramSettingsLocation(); nothing for a hand build.
MergeResult PrepareSettingsFile();

}  // namespace kestova
