// The console link (TIPADDataReceive): the TCP command server for the director
// console, the owner of both capture pipelines, and the thread that moves media
// packets from their send queues to the console.
//
// Threads: the server, its connections, the command parser and the replies live on the
// main thread (Qt events); Execute() runs on the link thread ("console-link") and sends
// media. Both send through the connection's ConsoleChannel (console_channel.h), which
// keeps records whole and never writes to a connection the main thread has closed.
//
// Life: create, ini_ext, initialize, SetInterval, Start (Terminated by the destructor).
// The thread hands status lines and, at its end, the server's shutdown to the main
// thread synchronously: whoever waits for it on the main thread must keep serving those
// calls (WaitForServingSynchronize; the destructor does so).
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
  // port 0 lets the system choose (see ListeningPort).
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

  // The station ID the start reply carries (the sID setting). Main thread; any time.
  void SetStationID(const std::string& id);
  // Kernel send buffer of each connection accepted from now on; 0 keeps the system's
  // default. A small buffer bounds how much media the socket itself holds back.
  void SetSendBufferSize(int bytes);

 protected:
  void Execute() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestova
