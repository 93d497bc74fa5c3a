// A desktop with a chosen display size and resolution answer that records message boxes
// instead of showing them, so the window's creation runs without a modal loop.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "app/desktop.h"

namespace kestova::testing {

struct ShownMessage {
  QString text;
  QMessageBox::Icon icon;
};

class FakeDesktop final : public Desktop {
 public:
  explicit FakeDesktop(std::string path) : settings_path(std::move(path)) {}

  DisplaySize PrimaryDisplaySize() override { return display; }
  bool ChooseResolution(QWidget*) override {
    ++resolution_asked;
    return choose_1080p;
  }
  void ShowMessage(QWidget*, const QString& text, QMessageBox::Icon icon) override {
    messages.push_back({text, icon});
  }
  std::vector<std::string> LocalAddresses() override {
    return use_system_addresses ? LocalIPv4Addresses() : addresses;
  }
  std::string SettingsPath() override { return settings_path; }
  void Sleep(int ms) override { slept_ms += ms; }

  DisplaySize display{1920, 1080};
  bool choose_1080p = true;
  int resolution_asked = 0;
  std::vector<ShownMessage> messages;
  std::vector<std::string> addresses;
  bool use_system_addresses = false;
  std::string settings_path;
  int slept_ms = 0;
};

}  // namespace kestova::testing
