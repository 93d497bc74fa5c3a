#include "app/settings_location.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/settings.h"
#include "app/settings_keys.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "platform/utf8_path.h"

namespace kestova {
namespace {

constexpr bool kInstalledLayout = KESTOVA_INSTALLED_LAYOUT != 0;
constexpr const char* kDeployedSettings = KESTOVA_DEPLOYED_SETTINGS;

bool EqualNoCase(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

// Folders made for the user's file: the user writes them, others may only look in, as in
// the rest of the home folder, whatever the umask.
void MakeFolders(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    if (!fs::create_directory(*p, ec)) return;
    fs::permissions(*p,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
}

}  // namespace

SettingsLocation ProgramSettingsLocation() {
  return SettingsPlaceOfCopy(ExecutableDir(), UserConfigDir(), kInstalledLayout, kDeployedSettings);
}

MergeResult MergeDeployedSettings(const std::string& deployed, const std::string& file) {
  std::error_code ec;
  if (deployed.empty() || !std::filesystem::is_regular_file(Utf8Path(deployed), ec) ||
      !std::ifstream(Utf8Path(deployed))) {
    return MergeResult::kNothingDeployed;
  }
  MergeResult result = MergeResult::kUpToDate;
  try {
    for (const std::string& section : ini::ReadSectionNames(deployed)) {
      for (const auto& [key, value] : ini::ReadSection(deployed, section)) {
        const SettingsKey& id = settings_keys::kStationId;
        if (EqualNoCase(section, id.section) && EqualNoCase(key, id.key)) continue;
        // [Update] is read from the deployed file alone.
        if (EqualNoCase(section, settings_keys::kUpdate)) continue;
        if (ini::HasKey(file, section, key)) continue;
        if (result == MergeResult::kUpToDate) MakeFolders(Utf8Path(file).parent_path());
        ini::WriteString(file, section, key, value, NewFileAccess::kOthersMayRead);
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
