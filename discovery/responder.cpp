#include "discovery/responder.h"

#include <QUdpSocket>

namespace kestova {

// Placeholder until the discovery responder lands.
DiscoveryResponder::DiscoveryResponder(DiscoveryHost& host, QByteArray sAsk, QByteArray sReplyText,
                                       uint16_t port)
    : host_(host), sAsk_(std::move(sAsk)), sReplyText_(std::move(sReplyText)), port_(port) {}
DiscoveryResponder::~DiscoveryResponder() {
  cleanSocket();
}
bool DiscoveryResponder::SetUp() {
  return false;
}
void DiscoveryResponder::cleanSocket() {
  s_.reset();
}
bool DiscoveryResponder::Listening() const {
  return s_ != nullptr;
}
void DiscoveryResponder::WMDiscovery() {}
void DiscoveryResponder::SendData(const QByteArray&) {}

}  // namespace kestova
