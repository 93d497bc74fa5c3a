#include "update/update_check.h"

#include "platform/system.h"

namespace kestova {

// Placeholder until the update check lands.
struct UpdateChecker::Impl {};

UpdateSettings LoadUpdateSettings(const std::string&) {
  return {};
}
int CompareVersion(const QString&, const QString&) {
  return 0;
}
QString GetFileVersionStr() {
  return QString::fromStdString(OwnVersion());
}
QString GetTempDir() {
  return QString::fromStdString(TempDir());
}

UpdateChecker::UpdateChecker(UpdateUi& ui, UpdateSettings settings)
    : ui_(ui), settings_(std::move(settings)) {}
UpdateChecker::~UpdateChecker() = default;
int UpdateChecker::CheckNewVersion() {
  ui_.showStatus(QStringLiteral("当前版本：") + GetFileVersionStr());
  ui_.showStatus(QStringLiteral("尝试检查版本更新..."));
  ui_.showStatus(QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用"));
  return -2;
}
void UpdateChecker::Abort() {}

}  // namespace kestova
