// LAN discovery responder: answers the director console's multicast probe
// (group 239.255.255.250, UDP port 37020) with the reply text. Main thread only:
// the socket's ready-read signal drives the probe handler, one datagram per signal
// (and after a failure box, what arrived while it was open).
//
// Both datagrams are plain bytes without a terminator: a probe is answered only
// when it equals sAsk byte for byte, and the reply is exactly sReplyText, sent to
// the probe's source address and port.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QUdpSocket;

namespace kestova {

class SocketLibrary;

inline constexpr uint16_t kDiscoveryPort = 37020;
inline constexpr const char* kDiscoveryGroup = "239.255.255.250";

// What the responder needs of the main window.
class DiscoveryHost {
 public:
  virtual ~DiscoveryHost() = default;
  virtual void showStatus(const QString& text, bool severe) = 0;
  virtual void messageBox(const QString& text) = 0;  // modal, OK button
};

class DiscoveryResponder final : public QObject {
  Q_OBJECT
 public:
  // sAsk: the probe text that gets an answer; sReplyText: the reply's bytes.
  DiscoveryResponder(DiscoveryHost& host, QByteArray sAsk, QByteArray sReplyText,
                     uint16_t port = kDiscoveryPort);
  ~DiscoveryResponder() override;

  // Opens the socket: start the socket library, create, bind to any IPv4 address
  // (no address reuse), join the group on any interface, watch for reads. The first
  // failing step writes its severe line (and message box), releases what it holds
  // and stops. Returns true when listening.
  bool SetUp();
  // Closes the socket and releases the socket library; safe when SetUp failed or
  // never ran.
  void cleanSocket();
  bool Listening() const;

 private:
  // Where the next reply goes.
  struct SockAddr {
    QHostAddress address;
    uint16_t port = 0;
  };

  void WMDiscovery();
  void ReceiveOne();
  void SendData(const QByteArray& text);
  void FailureBox(const QString& text);

  DiscoveryHost& host_;
  const QByteArray sAsk_;
  const QByteArray sReplyText_;
  const uint16_t port_;
  std::unique_ptr<SocketLibrary> library_;  // held while set up
  std::unique_ptr<QUdpSocket> s_;           // null unless listening
  SockAddr FSockAddrIn_;                    // sender of the last datagram received
  uint32_t nBoxes_ = 0;                     // failure boxes shown so far
};

}  // namespace kestova
