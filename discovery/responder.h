// LAN discovery responder: answers the director console's multicast probe (group and
// port in discovery/probe.h) with the reply text. Main thread only: the socket's
// ready-read signal drives the probe handler, one datagram per signal.
//
// A probe is answered only when it comes from a sender of the allow list and equals the
// probe text byte for byte (MatchesProbe); the reply is exactly the reply text, sent to the
// probe's source address and port. A reply that cannot be sent is a severe status line,
// never a box: the handler returns at once and the next probe is answered.
//
// Following the network (FollowNetwork): the host's addresses are compared every few
// seconds; when they change, the owner is told (it rewrites its address lines and may give
// a new reply text) and the socket is made again, so the group is joined on the interfaces
// that are there now. A start before the network is up thus answers once it comes.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/probe.h"
#include "platform/allow_list.h"

class QUdpSocket;

namespace kestova {

class SocketLibrary;

// How often FollowNetwork looks at the host's addresses.
inline constexpr std::chrono::seconds kNetworkCheckInterval{3};

// What the responder needs of the main window.
class DiscoveryHost {
 public:
  virtual ~DiscoveryHost() = default;
  virtual void ShowStatus(const QString& text, bool severe) = 0;
  virtual void ShowMessageBox(const QString& text) = 0;  // modal, OK button
};

class DiscoveryResponder final : public QObject {
  Q_OBJECT
 public:
  using AddressSource = std::function<std::vector<std::string>()>;
  // Called with the new addresses before the socket is made again.
  using AddressesChanged = std::function<void(const std::vector<std::string>&)>;

  // probe: the text that gets an answer; reply: the answer's bytes.
  DiscoveryResponder(DiscoveryHost& host, QByteArray probe, QByteArray reply,
                     uint16_t port = kDiscoveryPort);
  ~DiscoveryResponder() override;

  // Opens the socket: start the socket library, create, bind to any IPv4 address
  // (no address reuse), join the group on any interface, watch for reads. The first
  // failing step writes its severe line (and, for the first two, a message box),
  // releases what it holds and stops. Returns true when listening.
  bool SetUp();
  // Closes the socket, stops following the network and releases the socket library;
  // safe when SetUp failed or never ran.
  void Close();
  bool Listening() const;

  // Which senders are answered (default: AllowList::Default()).
  void SetAllowList(AllowList list) { allow_ = std::move(list); }
  void SetReply(QByteArray reply) { reply_ = std::move(reply); }
  // From now on, every `interval`: when addresses() differs from what it gave last (first
  // asked now), changed() runs and the socket is made again (its failures as severe lines,
  // without boxes).
  void FollowNetwork(AddressSource addresses, AddressesChanged changed,
                     std::chrono::milliseconds interval = kNetworkCheckInterval);

 private:
  bool Open(bool boxes);
  void ReceiveOne();
  void SendReply(const QHostAddress& to, uint16_t port);
  void CheckNetwork();

  DiscoveryHost& host_;
  const QByteArray probe_;
  QByteArray reply_;
  const uint16_t port_;
  AllowList allow_ = AllowList::Default();
  ReportLimiter refusals_;
  std::unique_ptr<SocketLibrary> socketLibrary_;  // held while set up
  std::unique_ptr<QUdpSocket> socket_;            // null unless listening

  AddressSource addresses_;
  AddressesChanged changed_;
  std::vector<std::string> known_;  // the addresses last seen
  QTimer network_timer_;
};

}  // namespace kestova
