// The live session: owner of the screen capture, the sound capture and the console link,
// and the one place that decides when the captures run.
//
//   SetUp (main thread), in this order:
//     1. the link's start reply described (rate, size, bit rate, station ID)
//     2. the screen capture made with the video send queue and set up (-2 when it fails),
//        then started, paused
//     3. the sound capture made with the audio send queue and set up (-3 when it fails: the
//        session goes on without sound), then started, paused
//     4. the console server listening (-1 when the port cannot be had)
//   Start: the link's sender begins.
//   Stop (or the destructor): the link first (its consoles and server closed on this
//   thread, then its sender ended and joined), then the screen capture, then the sound.
//
// Pausing: the screen runs while a console streams; the sound runs while a console
// streams and the sound is switched on (and a sound device exists). Nothing else pauses
// or resumes a capture.
//
// Packets: the encoder workers put them into the session's two send queues, which ring the
// link's doorbell; the link's sender takes them from there.
//
// Status lines: lines raised on the main thread go straight to show_status; lines raised
// by the other threads are queued to the main thread and written there, in order. What the
// captures report goes through the program log (platform/log.h, log::Status), which the
// window shows.
//
// Live state: the console that receives the stream and since when, for the window's title
// and tray. A start names the console in the log, a start while another console is live
// is a takeover, and the end of the live console names it with its start time. The end
// counts kTakeoverGrace after the close: a console that displaces the live one closes it
// before or after its own start, and either way that reads as a takeover.
#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/monitor_choice.h"
#include "console/console_link.h"
#include "media/capture.h"

namespace kestova {

// The console that receives the stream now.
struct LiveState {
  std::string peer;  // empty: waiting for a console
  QDateTime since;
};

class LiveSession final : private PacketSource, private ConsoleEvents {
 public:
  static constexpr std::chrono::milliseconds kTakeoverGrace{1000};

  // show_status is called on the main thread only; port 0 lets the system choose.
  LiveSession(std::unique_ptr<SourceFactory> factory,
              std::function<void(const std::string&)> show_status, uint16_t port = kConsolePort);
  ~LiveSession() override;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  void SetStationID(const std::string& id) { link_.SetStationID(id); }
  void SetSendBufferSize(int bytes) { link_.SetSendBufferSize(bytes); }
  // Which peers may connect to the console server (platform/allow_list.h).
  void SetAllowList(AllowList list) { link_.SetAllowList(std::move(list)); }

  // Before SetUp: the monitor list and the [Capture] Monitor setting choose what the screen
  // capture takes; SetUp writes the choice's notice and start line to the log (where the
  // choice applies: not on the Wayland portal).
  void SetMonitors(std::vector<Monitor> monitors, std::string setting);
  // Main thread, after SetUp: the monitor list changed; the capture follows the choice and
  // the log says so when the captured monitor changes.
  void MonitorsChanged(std::vector<Monitor> monitors);

  // 0, -1 network (server), -2 video, -3 sound.
  int SetUp(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate);
  void Start() { link_.Start(); }
  void Stop();
  bool Started() const { return link_.Started(); }

  // Settings page.
  void SetSoundEnabled(bool enabled);
  bool SoundEnabled() const { return sound_enabled_; }
  bool HasSoundDevice() const { return has_sound_device_; }
  std::string AudioParameterText();
  // Pictures per second sent to the console (capped by the caller at the capture rate).
  void SetOutputRate(int32_t rate);
  // 0 with the capture and output rates; -1 (both 0) without a screen capture.
  int GetRates(int32_t& capture_rate, int32_t& output_rate);

  uint16_t ListeningPort() const { return link_.ListeningPort(); }
  bool ConsoleStreaming() const { return streaming_; }
  const LiveState& Live() const { return live_; }
  // Called on the main thread after every change of Live().
  void SetLiveStateHandler(std::function<void(const LiveState&)> handler) {
    on_live_change_ = std::move(handler);
  }

 private:
  // PacketSource (sender thread).
  int32_t TakeVideo(MediaBlock& out) override;
  int32_t TakeAudio(MediaBlock& out) override;
  // ConsoleEvents (main thread).
  void ConsoleStarted(const std::string& peer) override;
  void ConsoleLeft(const std::string& peer) override;
  void EndLive();

  void ApplyPause();
  // Any thread: straight to the log on the main thread, else queued to it.
  void Report(const std::string& text);
  // Any thread: written on the main thread once its event loop runs.
  void QueueReport(const std::string& text);

  std::unique_ptr<SourceFactory> factory_;
  std::function<void(const std::string&)> show_status_;
  QObject status_context_;  // queued status lines die with the session
  std::shared_ptr<Doorbell> bell_ = std::make_shared<Doorbell>();
  // Filled by the captures' workers, emptied by the link's sender; they outlive both.
  SendQueue video_packets_{SendQueue::Overflow::kVideo, bell_};
  SendQueue audio_packets_{SendQueue::Overflow::kAudio, bell_};

  // Made by SetUp; used by the sender thread through TakeVideo / TakeAudio until Stop
  // has joined it, so they are not replaced once the sender runs.
  std::unique_ptr<ScreenSource> screen_;
  std::unique_ptr<SoundSource> sound_;
  bool has_sound_device_ = false;

  // Main thread.
  std::string monitor_setting_;
  MonitorChoice monitor_;

  // Main thread.
  bool streaming_ = false;
  bool sound_enabled_ = false;
  bool stopped_ = false;
  LiveState live_;
  bool leaving_ = false;  // the live console closed; its end counts after the grace
  uint64_t leaves_ = 0;   // closes of the live console so far
  std::function<void(const LiveState&)> on_live_change_;

  ConsoleLink link_;  // last member: it reports to the session while it closes
};

}  // namespace kestova
