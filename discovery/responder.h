// LAN discovery responder: answers the director console's multicast probe
// (group 239.255.255.250, UDP port 37020) with the reply text. Main thread only:
// the socket's ready-read signal drives the probe handler.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QUdpSocket;

namespace kestova {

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

  // Opens the socket: create, bind (no address reuse), join the group, watch for reads.
  // The first failing step writes its severe line (and message box) and stops.
  // Returns true when listening.
  bool SetUp();
  // Closes the socket; safe when SetUp failed or never ran.
  void cleanSocket();
  bool Listening() const;

 private:
  void WMDiscovery();
  void SendData(const QByteArray& text);

  DiscoveryHost& host_;
  QByteArray sAsk_;
  QByteArray sReplyText_;
  uint16_t port_;
  std::unique_ptr<QUdpSocket> s_;
};

}  // namespace kestova
