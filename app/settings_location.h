// Where the settings file lives (the rule: platform/settings_place.h). Built by hand, the
// program keeps onvif.ini beside itself (made 0600: it names the update server and its key).
// Installed (the Linux package, or the Windows installer's folder), each user has a file of
// their own, UserConfigDir() + "kestova-live/onvif.ini" (made 0644 on Linux), and the
// administrator's deployed file (/etc/kestova-live/onvif.ini; on Windows the onvif.ini beside
// the executable) seeds it: at every start each key of the deployed file that the user's file
// lacks is added to it, section by section; a key the user's file has is never touched, so an
// upgrade changes no value a user already has. The station ID is never taken from the
// deployed file: each user's copy draws its own. The [Update] section is not copied either:
// the installed program reads it from the deployed file alone, so no user's file can choose
// the update server or the key it trusts.
#pragma once

#include <string>

#include "platform/settings_place.h"

namespace kestova {

using SettingsLocation = SettingsPlace;

// The location of this copy on this machine.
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
