#include "app/live_session.h"

#include <QMetaObject>
#include <QTimer>

#include <exception>

#include "platform/log.h"
#include "platform/thread.h"

namespace kestova {

LiveSession::LiveSession(std::unique_ptr<SourceFactory> factory,
                         std::function<void(const std::string&)> show_status, uint16_t port)
    : factory_(std::move(factory)),
      show_status_(std::move(show_status)),
      link_(
          *this, *this, bell_, [this](const std::string& text) { Report(text); }, port) {}

LiveSession::~LiveSession() {
  Stop();
}

void LiveSession::SetMonitors(std::vector<Monitor> monitors, std::string setting) {
  monitor_setting_ = std::move(setting);
  monitor_ = ChooseMonitor(monitors, monitor_setting_);
}

void LiveSession::MonitorsChanged(std::vector<Monitor> monitors) {
  if (stopped_ || !screen_ || !screen_->MonitorChoiceApplies()) return;
  MonitorRechoice next = RechooseMonitor(monitors, monitor_setting_, monitor_.monitor);
  const bool reopen = next.reopen;
  monitor_ = std::move(next.choice);
  if (!monitor_.notice.empty()) Report(monitor_.notice);
  if (!reopen) return;
  screen_->SetScreenRect(monitor_.monitor ? std::optional(monitor_.monitor->rect) : std::nullopt);
  Report(CaptureStartLine(monitor_));
}

int LiveSession::SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate) {
  link_.SetStreamDescription(frame_rate, width, height, bit_rate);
  try {
    screen_ = factory_->MakeScreenCapture(video_packets_);
    const bool applies = screen_->MonitorChoiceApplies();
    if (monitor_.monitor && applies) screen_->SetScreenRect(monitor_.monitor->rect);
    if (screen_->SetUp(frame_rate, width, height, bit_rate) != 0) return -2;
    // A capture that had to guess its rate says so, and the monitor taken is named; the
    // teacher reads it in the log once the window is up.
    // Without a monitor list (none known) the whole desktop is taken, as always, unnamed.
    const bool named = monitor_.monitor.has_value() && applies;
    std::vector<std::string> lines;
    if (named) lines.push_back(monitor_.notice);
    for (std::string& notice : screen_->SetupNotices()) lines.push_back(std::move(notice));
    if (named) lines.push_back(CaptureStartLine(monitor_));
    for (const std::string& line : lines) {
      if (!line.empty()) QueueReport(line);
    }
    screen_->Start();
  } catch (const std::exception& e) {
    // Not fatal to the set-up: the session goes on without video (GetRates says so).
    log::Write("live session", LogLevel::kError, std::string("no screen capture: ") + e.what());
    screen_.reset();
  }

  int result = 0;
  try {
    sound_ = factory_->MakeSoundCapture(audio_packets_);
    has_sound_device_ = sound_->SetUp() == 0;
    if (!has_sound_device_) result = -3;
    sound_->Start();
  } catch (const std::exception& e) {
    log::Write("live session", LogLevel::kError, std::string("no sound capture: ") + e.what());
    sound_.reset();
    has_sound_device_ = false;
    result = -3;
  }
  ApplyPause();

  if (!link_.Listen()) return -1;
  return result;
}

void LiveSession::Stop() {
  if (stopped_) return;
  stopped_ = true;
  link_.Stop();
  if (screen_) screen_->Stop();
  if (sound_) sound_->Stop();
}

void LiveSession::ApplyPause() {
  if (stopped_) return;
  if (screen_) screen_->SetPaused(!streaming_);
  if (sound_) sound_->SetPaused(!(streaming_ && sound_enabled_ && has_sound_device_));
}

void LiveSession::ConsoleStarted(const std::string& peer) {
  // The console gets only media captured from now on, beginning with a key frame asked
  // for at once rather than at the encoder's next one.
  if (screen_) screen_->StartAfresh();
  if (sound_) sound_->StartAfresh();
  streaming_ = true;
  ApplyPause();
  if (live_.peer.empty()) {
    Report("导播台 " + peer + " 开始接收直播");
  } else if (peer == live_.peer) {
    Report("导播台 " + peer + " 重新开始接收直播");
  } else {
    Report("导播台 " + peer + " 接替 " + live_.peer + " 接收直播");
  }
  live_ = {peer, QDateTime::currentDateTime()};
  leaving_ = false;
  if (on_live_change_) on_live_change_(live_);
}

void LiveSession::ConsoleLeft(const std::string& peer) {
  streaming_ = false;
  ApplyPause();
  if (live_.peer.empty() || peer != live_.peer || leaving_ || stopped_) return;
  leaving_ = true;
  const uint64_t leave = ++leaves_;
  QTimer::singleShot(kTakeoverGrace, &status_context_, [this, leave] {
    if (leaving_ && leave == leaves_) EndLive();
  });
}

void LiveSession::EndLive() {
  leaving_ = false;
  Report("导播台 " + live_.peer + " 已停止接收直播（自 " +
         live_.since.toString(QStringLiteral("HH:mm")).toStdString() + " 起）");
  live_ = {};
  if (on_live_change_) on_live_change_(live_);
}

void LiveSession::SetSoundEnabled(bool enabled) {
  sound_enabled_ = enabled;
  ApplyPause();
}

std::string LiveSession::AudioParameterText() {
  return sound_ ? sound_->AudioParameterText() : std::string();
}

void LiveSession::SetOutputRate(int32_t rate) {
  if (screen_) screen_->SetOutputRate(rate);
}

int LiveSession::GetRates(int32_t& capture_rate, int32_t& output_rate) {
  if (screen_) {
    screen_->GetRates(capture_rate, output_rate);
    return 0;
  }
  capture_rate = 0;
  output_rate = 0;
  return -1;
}

int32_t LiveSession::TakeVideo(MediaBlock& out) {
  return screen_ ? video_packets_.TakePacket(out) : -1;
}

int32_t LiveSession::TakeAudio(MediaBlock& out) {
  return sound_ && has_sound_device_ ? audio_packets_.TakePacket(out) : -1;
}

void LiveSession::Report(const std::string& text) {
  if (!IsMainThread()) {
    QueueReport(text);
  } else if (show_status_) {
    show_status_(text);
  }
}

void LiveSession::QueueReport(const std::string& text) {
  QMetaObject::invokeMethod(
      &status_context_,
      [this, text] {
        if (show_status_) show_status_(text);
      },
      Qt::QueuedConnection);
}

}  // namespace kestova
