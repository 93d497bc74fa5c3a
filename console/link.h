// The console link (TIPADDataReceive): the TCP command server for the director
// console, the owner of both capture pipelines, and the thread that moves media
// packets from their send queues to the console.
//
// Threads: the server, its connections, the command parser and the replies live on the
// main thread (Qt events); Execute() runs on the link thread and sends media.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/capture.h"
#include "platform/thread.h"

namespace kestova {

inline constexpr uint16_t kConsolePort = 37021;

class TIPADDataReceive final : public TThread {
 public:
  // show_status writes one ordinary status line; it is called on the main thread only.
  TIPADDataReceive(std::unique_ptr<CaptureFactory> factory,
                   std::function<void(const std::string&)> show_status,
                   uint16_t port = kConsolePort);
  ~TIPADDataReceive() override;

  // 0, -1 network (server), -2 video, -3 sound.
  int ini_ext(int32_t nFrameRate, int32_t nWidth, int32_t nHeight, int32_t nBitrate);
  void initialize();  // the next video packet sent must be a key frame

  void SetAudioEnable(bool enable);
  bool GetAudioDeviceEnable() const;
  std::string GetAudioParamStr();
  void SetInterval(int32_t rate);
  int GetFrameCount(int32_t& screenFramerate, int32_t& interval);

  uint16_t ListeningPort() const;  // the bound port (useful when constructed with 0)

 protected:
  void Execute() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestova
