// A desktop with a chosen display size and resolution answer that records message boxes
// instead of showing them, so the window's creation runs without a modal loop. Its console
// link gets the fake capture pipelines of `devices` and a port the system chooses; an end at
// once is recorded, and the half-built link kept for the test to inspect and free.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/live_session.h"
#include "app/settings.h"
#include "tests/app/fake_capture.h"

namespace kestova::testing {

struct ShownMessage {
  QString text;
  QMessageBox::Icon icon;
};

class FakeDesktop final : public Desktop {
 public:
  explicit FakeDesktop(std::string path) : settings_path(std::move(path)) {}

  DisplaySize PrimaryDisplaySize() override { return display; }
  std::vector<Monitor> Monitors() override { return monitors; }
  ResolutionAnswer ChooseResolution(QWidget*) override {
    ++resolution_asked;
    if (while_asking) while_asking();
    return {choose_1080p, resolution_by_itself};
  }
  void ShowMessage(QWidget*, const QString& text, QMessageBox::Icon icon) override {
    messages.push_back({text, icon});
    if (while_asking) while_asking();
  }
  void ShowNotice(QWidget*, const QString& text, QMessageBox::Icon icon) override {
    notices.push_back({text, icon});
  }
  bool EndRequested() const override { return end_requested; }
  bool Confirm(QWidget*, const QString& text) override {
    questions.push_back(text);
    return confirm;
  }
  std::vector<std::string> LocalAddresses() override {
    return use_system_addresses ? LocalIPv4Addresses() : addresses;
  }
  std::string SettingsPath() override { return settings_path; }
  std::string StatusLogPath() override {
    return (std::filesystem::path(settings_path).parent_path() / "status.log").string();
  }
  void Sleep(int ms) override { slept_ms += ms; }
  std::unique_ptr<SourceFactory> MakeSourceFactory() override {
    if (session_screen) return MakeDeviceSourceFactory(ReadCaptureSettings(settings_path));
    if (real_captures) return MakeDeviceSourceFactory();
    return std::make_unique<FakeSourceFactory>(devices);
  }
  uint16_t ConsolePort() override { return console_port; }
  void EndAtOnce(std::unique_ptr<LiveSession> link, int exit_code) override {
    half_built = std::move(link);
    ended_with = exit_code;
  }

  DisplaySize display{1920, 1080};
  std::vector<Monitor> monitors;  // empty: the whole desktop, as with no screens known
  bool choose_1080p = true;
  bool resolution_by_itself = false;
  int resolution_asked = 0;
  std::vector<ShownMessage> messages;  // modal boxes
  std::vector<ShownMessage> notices;   // boxes that wait for nobody
  bool end_requested = false;
  std::vector<QString> questions;  // Confirm's texts
  bool confirm = true;             // Confirm's answer
  // Runs while a question or a modal box is "open", e.g. to ask for the end there.
  std::function<void()> while_asking;
  std::vector<std::string> addresses;
  bool use_system_addresses = false;
  std::string settings_path;
  int slept_ms = 0;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  bool real_captures = false;   // the screen and the sound card instead of devices
  bool session_screen = false;  // as real_captures, the screen source chosen as the program does
  uint16_t console_port = 0;
  std::optional<int> ended_with;
  std::unique_ptr<LiveSession> half_built;
};

}  // namespace kestova::testing
