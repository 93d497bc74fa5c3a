#include "discovery/responder.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <array>

#include "platform/socket_library.h"

namespace kestova {

DiscoveryResponder::DiscoveryResponder(DiscoveryHost& host, QByteArray probe, QByteArray reply,
                                       uint16_t port)
    : host_(host), probe_(std::move(probe)), reply_(std::move(reply)), port_(port) {}

DiscoveryResponder::~DiscoveryResponder() {
  Close();
}

bool DiscoveryResponder::SetUp() {
  Close();
  return Open(true);
}

// boxes: at start a failure also shows its box; after a network change (a handler of the
// event loop) it never does.
bool DiscoveryResponder::Open(bool boxes) {
  if (socket_) {
    socket_->disconnect(this);
    socket_->close();
    socket_.reset();
  }
  socketLibrary_.reset();

  socketLibrary_ = std::make_unique<SocketLibrary>();
  if (socketLibrary_->Result() != 0) {
    if (boxes) host_.ShowMessageBox(QStringLiteral("网络通信启动失败!"));
    socketLibrary_.reset();
    host_.ShowStatus(QStringLiteral("网络通信启动失败，本软件将无法被导播台发现"), true);
    return false;
  }

  auto socket = std::make_unique<QUdpSocket>();
  // A plain LAN socket, whatever proxy the application may name for other traffic.
  socket->setProxy(QNetworkProxy::NoProxy);
  // Qt makes the socket inside bind; no descriptor afterwards means it was never made.
  // DontShareAddress: a second responder on this host must fail to bind, not share
  // the probes.
  if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), port_,
                    QAbstractSocket::DontShareAddress)) {
    const bool created = socket->socketDescriptor() != -1;
    const int error = static_cast<int>(socket->error());
    socket.reset();
    socketLibrary_.reset();
    if (!created) {
      if (boxes) host_.ShowMessageBox(QString::number(error) + QStringLiteral("  Socket创建失败"));
      host_.ShowStatus(QStringLiteral("  Socket创建失败，本软件将无法被导播台发现"), true);
    } else {
      host_.ShowStatus(QStringLiteral("组播地址绑定失败，本软件将无法被导播台发现"), true);
    }
    return false;
  }

  // No interface named: the system picks the one its route for the group goes through.
  if (!socket->joinMulticastGroup(QHostAddress(QString::fromLatin1(kDiscoveryGroup)))) {
    socket.reset();
    socketLibrary_.reset();
    host_.ShowStatus(QStringLiteral("无法进行UDP组播，本软件将无法被导播台发现"), true);
    return false;
  }

  connect(socket.get(), &QUdpSocket::readyRead, this, &DiscoveryResponder::ReceiveOne);
  socket_ = std::move(socket);
  return true;
}

void DiscoveryResponder::Close() {
  network_timer_.stop();
  if (socket_) {
    socket_->disconnect(this);
    socket_->close();
    socket_.reset();
  }
  socketLibrary_.reset();
}

bool DiscoveryResponder::Listening() const {
  return socket_ != nullptr;
}

void DiscoveryResponder::ReceiveOne() {
  if (!socket_) return;
  std::array<char, kProbeReceiveSize + 1> buffer;
  QHostAddress from;
  quint16 fromPort = 0;
  const qint64 n =
      socket_->readDatagram(buffer.data(), static_cast<qint64>(buffer.size()), &from, &fromPort);
  // Nothing received, so there is no sender to answer.
  if (n < 0) return;
  if (!MatchesProbe({buffer.data(), static_cast<size_t>(n)},
                    {probe_.constData(), static_cast<size_t>(probe_.size())})) {
    return;
  }
  // Only a real probe from outside is worth a line: a console that would be left out.
  if (!allow_.Allows(from.toString().toStdString())) {
    if (refusals_.Due(from.toString().toStdString())) {
      host_.ShowStatus(QStringLiteral("已忽略来自 ") + from.toString() +
                           QStringLiteral(" 的导播台查询：该地址不在 [Console] Allow 允许的范围内"),
                       false);
    }
    return;
  }
  host_.ShowStatus(QStringLiteral("已收到导播台直播查询命令"), false);
  SendReply(from, fromPort);
}

void DiscoveryResponder::SendReply(const QHostAddress& to, uint16_t port) {
  const qint64 sent = socket_->writeDatagram(reply_, to, port);
  if (sent == reply_.size()) {
    host_.ShowStatus(QStringLiteral("已回复导播台命令"), false);
    return;
  }
  // No box: this runs inside the socket's handler, and a box there would hold the window
  // and every later probe until somebody answered it.
  const QAbstractSocket::SocketError error = socket_->error();
  QString text = QStringLiteral("与导播台通信失败");
  // TemporaryError stands for "the operation would block".
  if (sent < 0 && error != QAbstractSocket::TemporaryError) {
    text += QStringLiteral("，错误码：") + QString::number(static_cast<int>(error)) +
            QStringLiteral("（") + socket_->errorString() + QStringLiteral("）");
  }
  host_.ShowStatus(text, true);
}

void DiscoveryResponder::FollowNetwork(AddressSource addresses, AddressesChanged changed,
                                       std::chrono::milliseconds interval) {
  addresses_ = std::move(addresses);
  changed_ = std::move(changed);
  known_ = addresses_();
  network_timer_.disconnect(this);
  connect(&network_timer_, &QTimer::timeout, this, &DiscoveryResponder::CheckNetwork);
  network_timer_.start(interval);
}

void DiscoveryResponder::CheckNetwork() {
  std::vector<std::string> now = addresses_();
  if (now == known_) return;
  known_ = std::move(now);
  if (changed_) changed_(known_);
  Open(false);
}

}  // namespace kestova
