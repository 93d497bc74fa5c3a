#include "discovery/responder.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <array>
#include <cstring>

#include "discovery/socket_library.h"

namespace kestova {
namespace {

// The largest datagram taken whole; a longer one counts as empty text.
constexpr qint64 kReceiveSize = 4096;

}  // namespace

DiscoveryResponder::DiscoveryResponder(DiscoveryHost& host, QByteArray sAsk, QByteArray sReplyText,
                                       uint16_t port)
    : host_(host), sAsk_(std::move(sAsk)), sReplyText_(std::move(sReplyText)), port_(port) {}

DiscoveryResponder::~DiscoveryResponder() {
  cleanSocket();
}

bool DiscoveryResponder::SetUp() {
  cleanSocket();

  library_ = std::make_unique<SocketLibrary>();
  if (library_->result() != 0) {
    host_.messageBox(QStringLiteral("网络通信启动失败!"));
    library_.reset();
    host_.showStatus(QStringLiteral("网络通信启动失败，本软件将无法被导播台发现"), true);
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
    library_.reset();
    if (!created) {
      host_.messageBox(QString::number(error) + QStringLiteral("  Socket创建失败"));
      host_.showStatus(QStringLiteral("  Socket创建失败，本软件将无法被导播台发现"), true);
    } else {
      host_.showStatus(QStringLiteral("组播地址绑定失败，本软件将无法被导播台发现"), true);
    }
    return false;
  }

  // No interface named: the system picks the one its route for the group goes through.
  if (!socket->joinMulticastGroup(QHostAddress(QString::fromLatin1(kDiscoveryGroup)))) {
    socket.reset();
    library_.reset();
    host_.showStatus(QStringLiteral("无法进行UDP组播，本软件将无法被导播台发现"), true);
    return false;
  }

  connect(socket.get(), &QUdpSocket::readyRead, this, &DiscoveryResponder::WMDiscovery);
  s_ = std::move(socket);
  FSockAddrIn_ = {QHostAddress(QHostAddress::AnyIPv4), port_};
  return true;
}

void DiscoveryResponder::cleanSocket() {
  if (s_) {
    s_->disconnect(this);
    s_->close();
    s_.reset();
  }
  library_.reset();
}

bool DiscoveryResponder::Listening() const {
  return s_ != nullptr;
}

void DiscoveryResponder::WMDiscovery() {
  // A failure box keeps the main thread dispatching, but the socket does not signal
  // again from inside its own handler, and it stays silent until it is next read:
  // what arrived under the box is taken here, or the responder would go deaf.
  uint32_t boxes = 0;
  do {
    boxes = nBoxes_;
    ReceiveOne();
  } while (nBoxes_ != boxes && s_ && s_->hasPendingDatagrams());
}

void DiscoveryResponder::ReceiveOne() {
  if (!s_) return;
  // One byte more than is taken whole tells a datagram that did not fit from one that
  // filled the buffer exactly.
  std::array<char, kReceiveSize + 1> buffer;
  QHostAddress from;
  quint16 fromPort = 0;
  const qint64 n =
      s_->readDatagram(buffer.data(), static_cast<qint64>(buffer.size()), &from, &fromPort);
  // Nothing received, so there is no sender to answer.
  if (n < 0) return;
  FSockAddrIn_ = {from, fromPort};

  const qint64 length = n > kReceiveSize ? 0 : n;
  if (length != sAsk_.size() ||
      std::memcmp(buffer.data(), sAsk_.constData(), static_cast<size_t>(length)) != 0) {
    return;
  }
  host_.showStatus(QStringLiteral("已收到导播台直播查询命令"), false);
  SendData(sReplyText_);
}

void DiscoveryResponder::SendData(const QByteArray& text) {
  const qint64 sent = s_->writeDatagram(text, FSockAddrIn_.address, FSockAddrIn_.port);
  if (sent == text.size()) {
    host_.showStatus(QStringLiteral("已回复导播台命令"), false);
    return;
  }
  // Read before any box: the main thread keeps dispatching while one is open.
  const QAbstractSocket::SocketError error = s_->error();
  // TemporaryError stands for "the operation would block".
  if (sent < 0 && error != QAbstractSocket::TemporaryError) {
    FailureBox(QString::number(static_cast<int>(error)));
  }
  FailureBox(QStringLiteral("与导播台通信失败"));
}

void DiscoveryResponder::FailureBox(const QString& text) {
  ++nBoxes_;
  host_.messageBox(text);
}

}  // namespace kestova
