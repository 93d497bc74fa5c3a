#include "app/settings_location.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/settings.h"
#include "platform/ini.h"
#include "platform/system.h"

namespace kestova {
namespace {

constexpr bool kInstalledLayout = KESTOVA_INSTALLED_LAYOUT != 0;
constexpr const char* kDeployedSettings = KESTOVA_DEPLOYED_SETTINGS;

bool EqualNoCase(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

SettingsLocation ChooseSettingsLocation(bool installed, const std::string& exe_dir,
                                        const std::string& user_config_dir,
                                        const std::string& deployed) {
  if (!installed || user_config_dir.empty()) return {exe_dir + kSettingsFileName, {}};
  return {user_config_dir + "kestova-live/" + kSettingsFileName, deployed};
}

SettingsLocation ProgramSettingsLocation() {
  return ChooseSettingsLocation(kInstalledLayout, ExecutableDir(),
                                kInstalledLayout ? UserConfigDir() : std::string(),
                                kDeployedSettings);
}

MergeResult MergeDeployedSettings(const std::string& deployed, const std::string& file) {
  std::error_code ec;
  if (deployed.empty() || !std::filesystem::is_regular_file(deployed, ec) ||
      !std::ifstream(deployed)) {
    return MergeResult::kNothingDeployed;
  }
  MergeResult result = MergeResult::kUpToDate;
  try {
    for (const std::string& section : ini::ReadSectionNames(deployed)) {
      for (const auto& [key, value] : ini::ReadSection(deployed, section)) {
        if (EqualNoCase(section, "onvif") && EqualNoCase(key, "sID")) continue;
        if (ini::HasKey(file, section, key)) continue;
        if (result == MergeResult::kUpToDate) {
          std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
        }
        ini::WriteString(file, section, key, value);
        result = MergeResult::kAdded;
      }
    }
  } catch (const ini::WriteError&) {
    return MergeResult::kCannotWrite;
  }
  return result;
}

MergeResult PrepareSettingsFile() {
  const SettingsLocation where = ProgramSettingsLocation();
  return MergeDeployedSettings(where.deployed, where.file);
}

}  // namespace kestova
