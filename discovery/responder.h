// LAN discovery responder: answers the director console's multicast probe (group and
// port in discovery/probe.h) with the reply text. Main thread only: the socket's
// ready-read signal drives the probe handler, one datagram per signal (and after a
// failure box, what arrived while it was open).
//
// A probe is answered only when it equals the probe text byte for byte (MatchesProbe),
// and the reply is exactly the reply text, sent to the probe's source address and port.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "discovery/probe.h"

class QUdpSocket;

namespace kestova {

class SocketLibrary;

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
  // probe: the text that gets an answer; reply: the answer's bytes.
  DiscoveryResponder(DiscoveryHost& host, QByteArray probe, QByteArray reply,
                     uint16_t port = kDiscoveryPort);
  ~DiscoveryResponder() override;

  // Opens the socket: start the socket library, create, bind to any IPv4 address
  // (no address reuse), join the group on any interface, watch for reads. The first
  // failing step writes its severe line (and message box), releases what it holds
  // and stops. Returns true when listening.
  bool SetUp();
  // Closes the socket and releases the socket library; safe when SetUp failed or
  // never ran.
  void Close();
  bool Listening() const;

 private:
  void OnReadyRead();
  void ReceiveOne();
  void SendReply(const QHostAddress& to, uint16_t port);
  void FailureBox(const QString& text);

  DiscoveryHost& host_;
  const QByteArray probe_;
  const QByteArray reply_;
  const uint16_t port_;
  std::unique_ptr<SocketLibrary> socketLibrary_;  // held while set up
  std::unique_ptr<QUdpSocket> socket_;            // null unless listening
  uint32_t boxesShown_ = 0;                       // failure boxes shown so far
};

}  // namespace kestova
