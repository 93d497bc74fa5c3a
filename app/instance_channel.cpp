#include "app/instance_channel.h"

#include <QLocalSocket>

namespace kestova {
namespace {

constexpr char kShow[] = "show\n";

}  // namespace

InstanceChannel::InstanceChannel(const QString& name, std::function<void()> on_show)
    : on_show_(std::move(on_show)) {
  // The lock is held, so a socket left by a copy that crashed is nobody's.
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name)) return;  // no channel: a second start just ends
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, this, [this, s] {
        // Only the one request exists; anything else is dropped with the connection.
        const bool show = s->readAll().startsWith(kShow);
        s->disconnectFromServer();
        if (show && on_show_) on_show_();
      });
    }
  });
}

bool AskRunningCopyToShow(const QString& name, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kShow);
  return socket.waitForBytesWritten(timeout_ms);
}

}  // namespace kestova
