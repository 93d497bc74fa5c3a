// The console link: the TCP command server for the director console and the sender
// thread that moves media packets from their source to the console.
//
// Threads: the server, its connections, the command parser and the replies live on the
// main thread (Qt events); the sender ("console-link") sleeps on the doorbell the send
// queues ring and sends media. Both send through the connection's ConsoleChannel
// (console_channel.h), which keeps records whole, starts a console's media at a key frame
// and never writes to a connection the main thread has closed.
//
// Connections: a peer outside the allow list is closed before a byte is read or sent. An
// accepted connection becomes the console only with its first start command, and only then
// displaces the console before it; one that has sent no command within kStartDeadline is
// closed.
//
// The link knows nothing of the captures: it takes packets from a PacketSource and tells
// its ConsoleEvents when a console has started streaming and when it has left.
//
// Life (main thread): create, SetStationID, SetStreamDescription, Listen, Start; Stop (or
// the destructor) closes every console and the server, then ends and joins the sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/doorbell.h"
#include "media/media_packet.h"
#include "platform/allow_list.h"

namespace kestova {

inline constexpr uint16_t kConsolePort = 37021;
// How long an accepted connection may stay without sending a command.
inline constexpr std::chrono::seconds kStartDeadline{5};

// Where the sender takes media from; called on the sender thread.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Move the oldest packet into out and return its length, or -1 when none is queued.
  virtual int32_t TakeVideo(MediaBlock& out) = 0;
  virtual int32_t TakeAudio(MediaBlock& out) = 0;
};

// What the link reports; called on the main thread.
class ConsoleEvents {
 public:
  virtual ~ConsoleEvents() = default;
  // peer: the console's address ("10.0.0.5"; an IPv4 address as such, also when mapped).
  // A start request was answered (after the console before it, if any, left); media may
  // follow.
  virtual void ConsoleStarted(const std::string& peer) = 0;
  virtual void ConsoleLeft(const std::string& peer) = 0;  // the console's connection closed
};

class ConsoleLink final {
 public:
  // show_status writes one ordinary status line; it is called on the main thread only.
  // port 0 lets the system choose (see ListeningPort). `bell` is the one the packet
  // source's queues ring.
  ConsoleLink(PacketSource& source, ConsoleEvents& events, std::shared_ptr<Doorbell> bell,
              std::function<void(const std::string&)> show_status, uint16_t port = kConsolePort);
  ~ConsoleLink();
  ConsoleLink(const ConsoleLink&) = delete;
  ConsoleLink& operator=(const ConsoleLink&) = delete;

  // What the start reply describes. Main thread; any time.
  void SetStreamDescription(int32_t frame_rate, int32_t width, int32_t height, int32_t bit_rate);
  void SetStationID(const std::string& id);
  // Kernel send buffer of each connection accepted from now on; 0 keeps the system's
  // default. A small buffer bounds how much media the socket itself holds back.
  void SetSendBufferSize(int bytes);
  // Which peers may connect (default: AllowList::Default()). Main thread; applies to
  // connections accepted from then on.
  void SetAllowList(AllowList list);

  bool Listen();  // false when the port cannot be had
  void Start();   // the sender begins
  void Stop();
  bool Started() const;
  uint16_t ListeningPort() const;  // the bound port (useful when constructed with 0)

 private:
  struct Impl;
  class Sender;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Sender> sender_;
};

}  // namespace kestova
