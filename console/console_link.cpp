#include "console/console_link.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "console/command_protocol.h"
#include "console/console_channel.h"
#include "media/media_packet.h"
#include "platform/allow_list.h"
#include "platform/thread.h"

namespace kestova {
namespace {

constexpr qint64 kReadChunk = 100000;
constexpr int kAudioPerVideo = 5;
// A record the socket could not take yet is offered again as soon as the socket can take
// more; the sender looks at its doorbell (a new console, the end) at least this often
// meanwhile.
constexpr std::chrono::milliseconds kFullSocketWait{20};
// Without a socket to wait on, the retry is on this timer.
constexpr std::chrono::milliseconds kRetryFullSocket{5};

// Connections that have not yet sent a start command, kept at most; a newer one closes the
// oldest of them, so a flood of idle connections cannot pile up buffers.
constexpr size_t kMaxWaitingConnections = 16;

// One accepted connection. Main thread only.
struct Connection {
  QPointer<QTcpSocket> socket;  // owned by the server (Qt parent), deleted later on close
  std::shared_ptr<ConsoleChannel> channel;
  std::unique_ptr<CommandBuffer> cmd;  // made on the first bytes read (it is large)
  bool console = false;                // its start was answered: the console that streams
  bool spoke = false;                  // it sent a command that was handled
};

}  // namespace

struct ConsoleLink::Impl final : CommandActions {
  Impl(PacketSource& src, ConsoleEvents& ev, std::shared_ptr<Doorbell> b,
       std::function<void(const std::string&)> show, uint16_t p)
      : source(src), events(ev), bell(std::move(b)), show_status(std::move(show)), port(p) {}

  PacketSource& source;
  ConsoleEvents& events;
  const std::shared_ptr<Doorbell> bell;  // rung by the send queues; the sender sleeps on it
  std::function<void(const std::string&)> show_status;  // main thread
  const uint16_t port;

  // Main thread only.
  QTcpServer server;
  // The server's list, oldest first: at most one console, and connections that have not
  // started (yet).
  std::vector<std::unique_ptr<Connection>> connections;
  Connection* reading = nullptr;  // whose commands are being parsed
  StreamDescription description;
  int send_buffer_bytes = 0;
  bool stopping = false;  // the teardown closes consoles without status lines
  AllowList allow = AllowList::Default();
  ReportLimiter refusals;

  // The console's channel, which the sender uses. Written by the main thread
  // whenever the list changes, copied by the sender; target_lock guards only that.
  std::mutex target_lock;
  std::shared_ptr<ConsoleChannel> target;
  // Start requests answered; raised before the channel streams, so a sender that sees the
  // channel streaming sees the new count too.
  std::atomic<uint64_t> starts{0};

  void Status(const std::string& text) {
    if (show_status && !stopping) show_status(text);
  }

  std::shared_ptr<ConsoleChannel> SendTarget() {
    std::lock_guard lock(target_lock);
    return target;
  }

  void UpdateSendTarget() {
    std::shared_ptr<ConsoleChannel> console;
    for (const auto& c : connections) {
      if (c->console) console = c->channel;
    }
    {
      std::lock_guard lock(target_lock);
      target = std::move(console);
    }
    bell->Ring();  // the sender looks at its new target
  }

  static int SendOn(const std::shared_ptr<ConsoleChannel>& c, const uint8_t* buffer, int count,
                    bool reply) {
    if (!c) return -1;
    const int64_t r = reply ? c->SendReply(buffer, static_cast<size_t>(count))
                            : c->SendMedia(buffer, static_cast<size_t>(count));
    return static_cast<int>(r);
  }

  // CommandActions, called from inside ParseCmd on the main thread for `reading`.
  int OnStart() override {
    Connection* const x = reading;
    const auto reply = BuildStartReply(description);
    const int r = SendOn(x->channel, reply.data(), kStartReplySize, true);
    if (r <= 0) return r;
    // Only now does the newest connection displace the console: one that merely connects
    // must not end a lesson's stream.
    if (!x->console) {
      for (size_t i = 0; i < connections.size();) {
        if (connections[i]->console) {
          CloseConnection(connections[i].get());
        } else {
          ++i;
        }
      }
      x->console = true;
      UpdateSendTarget();
    }
    events.ConsoleStarted(Address(x->socket));
    starts.fetch_add(1);             // the sender drops what it held for an earlier start
    x->channel->SetStreaming(true);  // from the next key frame on
    bell->Ring();
    return 1;
  }

  int OnEcho() override {
    const auto reply = BuildEchoReply();
    return SendOn(reading->channel, reply.data(), kEchoReplySize, true);
  }

  static std::string Address(const QTcpSocket* s) {
    if (s == nullptr) return {};
    const QHostAddress a = s->peerAddress();
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ip) : a).toString().toStdString();
  }

  Connection* Find(const QTcpSocket* s) {
    for (auto& c : connections) {
      if (c->socket == s) return c.get();
    }
    return nullptr;
  }

  void OnConnect(QTcpSocket* s) {
    // Refused before a byte is read or sent.
    const QString peer = s->peerAddress().toString();
    if (!allow.Allows(peer.toStdString())) {
      s->abort();
      s->deleteLater();
      if (refusals.Due(peer.toStdString())) {
        Status(std::string(kStatusRefused) + peer.toStdString() + kStatusRefusedWhy);
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->socket = s;
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const SocketHandle own = DuplicateSocket(static_cast<intptr_t>(s->socketDescriptor()));
    if (own != kNoSocket && send_buffer_bytes > 0)
      kestova::SetSendBufferSize(own, send_buffer_bytes);
    c->channel = std::make_shared<ConsoleChannel>(own);
    QObject::connect(s, &QTcpSocket::readyRead, &server, [this, s] {
      if (Connection* x = Find(s)) OnRead(x);
    });
    QObject::connect(s, &QTcpSocket::disconnected, &server, [this, s] {
      if (Connection* x = Find(s)) CloseConnection(x);
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, &server,
                     [this, s](QAbstractSocket::SocketError) {
                       if (Connection* x = Find(s)) CloseConnection(x);
                     });
    QTimer::singleShot(kStartDeadline, Qt::PreciseTimer, s, [this, s] {
      Connection* x = Find(s);
      if (!x || x->console || x->spoke) return;
      Status(kStatusSilent);
      CloseConnection(x);
    });
    connections.push_back(std::move(c));
    size_t waiting = 0;
    for (const auto& x : connections) waiting += x->console ? 0 : 1;
    for (size_t i = 0; waiting > kMaxWaitingConnections && i < connections.size();) {
      if (connections[i]->console) {
        ++i;
        continue;
      }
      CloseConnection(connections[i].get());
      --waiting;
    }
    Status(kStatusConnected);
  }

  void OnRead(Connection* c) {
    QTcpSocket* s = c->socket;
    std::array<uint8_t, kReadChunk> buf;
    const qint64 want = std::min(s->bytesAvailable(), kReadChunk);
    const qint64 got = s->read(reinterpret_cast<char*>(buf.data()), want);
    if (got < 0) {
      CloseConnection(c);
      return;
    }
    if (!c->cmd) c->cmd = std::make_unique<CommandBuffer>();
    reading = c;
    const int r = c->cmd->AppendCmd(buf.data(), static_cast<int>(got), *this);
    reading = nullptr;
    if (r > 0) c->spoke = true;
    const ReadOutcome o = OutcomeOfRead(r);
    if (o.status) Status(*o.status);
    if (o.close) {
      CloseConnection(c);
      return;
    }
    // Bytes beyond this read raise no new readyRead by themselves.
    if (s->bytesAvailable() > 0) {
      QTimer::singleShot(0, s, [this, s] {
        if (Connection* x = Find(s)) OnRead(x);
      });
    }
  }

  // Closes a connection of the list; when it was the console, reports that it left.
  void CloseConnection(Connection* c) {
    auto it = std::find_if(connections.begin(), connections.end(),
                           [c](const auto& x) { return x.get() == c; });
    if (it == connections.end()) return;
    std::unique_ptr<Connection> gone = std::move(*it);
    connections.erase(it);
    if (gone->console) UpdateSendTarget();
    gone->channel->Close();  // before the descriptor number can be reused
    const std::string peer = Address(gone->socket);
    if (QTcpSocket* s = gone->socket) {
      QObject::disconnect(s, nullptr, &server, nullptr);
      s->abort();
      s->deleteLater();
    }
    if (!gone->console) return;
    events.ConsoleLeft(peer);
    Status(kStatusDisconnected);
  }

  // Sender thread: moves queued media to the streaming console. True when a record waits
  // for the socket to take it.
  bool SendQueued(MediaBlock& video, int32_t& video_length, MediaBlock& audio,
                  int32_t& audio_length, uint64_t& served_start) {
    for (;;) {
      const std::shared_ptr<ConsoleChannel> c = SendTarget();
      if (!c || !c->Streaming()) return false;  // queued media waits for a console's start
      if (const uint64_t n = starts.load(); n != served_start) {
        // Taken for an earlier start: older than what this console asked for.
        video.reset();
        audio.reset();
        served_start = n;
      }
      c->Flush();  // the rest of a record goes before anything else
      bool moved = false;
      if (!video) video_length = source.TakeVideo(video);
      if (video && video_length > 0) {
        const int r = SendOn(c, video.get(), video_length, false);
        if (r > 0) {
          video.reset();
          moved = true;
        } else if (r == 0) {
          return false;  // gone; the main thread picks the next target
        }
      } else {
        video.reset();
      }
      for (int i = 0; i < kAudioPerVideo; ++i) {
        if (!audio) audio_length = source.TakeAudio(audio);
        if (!audio || audio_length <= 0) {
          audio.reset();
          break;
        }
        const int r = SendOn(c, audio.get(), audio_length, false);
        if (r <= 0) break;
        audio.reset();
        moved = true;
      }
      if (!moved) return video || audio || c->PendingBytes() > 0;
    }
  }
};

class ConsoleLink::Sender final : public WorkerThread {
 public:
  explicit Sender(Impl& m) : WorkerThread("console-link", ThreadPriority::kRaised), m_(m) {}
  ~Sender() override {
    m_.bell->Close();
    WaitFor();
  }

 protected:
  void Execute() override {
    // The slots: a record taken from its queue and not yet sent. They outlive connections.
    MediaBlock video;
    int32_t video_length = 0;
    MediaBlock audio;
    int32_t audio_length = 0;
    uint64_t served_start = 0;
    bool waiting_for_socket = false;
    for (;;) {
      if (waiting_for_socket) {
        const std::shared_ptr<ConsoleChannel> c = m_.SendTarget();
        if (!c || !c->WaitWritable(kFullSocketWait)) m_.bell->WaitFor(kRetryFullSocket);
      } else {
        m_.bell->Wait();
      }
      if (m_.bell->Closed()) return;
      waiting_for_socket = m_.SendQueued(video, video_length, audio, audio_length, served_start);
    }
  }

 private:
  Impl& m_;
};

ConsoleLink::ConsoleLink(PacketSource& source, ConsoleEvents& events,
                         std::shared_ptr<Doorbell> bell,
                         std::function<void(const std::string&)> show_status, uint16_t port)
    : impl_(std::make_unique<Impl>(source, events, std::move(bell), std::move(show_status), port)) {
  Impl& m = *impl_;
  QObject::connect(&m.server, &QTcpServer::newConnection, &m.server, [&m] {
    while (QTcpSocket* s = m.server.nextPendingConnection()) m.OnConnect(s);
  });
}

ConsoleLink::~ConsoleLink() {
  Stop();
}

void ConsoleLink::SetStreamDescription(int32_t frame_rate, int32_t width, int32_t height,
                                       int32_t bit_rate) {
  impl_->description.frame_rate = static_cast<uint16_t>(frame_rate);
  impl_->description.width = static_cast<uint16_t>(width);
  impl_->description.height = static_cast<uint16_t>(height);
  impl_->description.bitrate = bit_rate;
}

bool ConsoleLink::Listen() {
  return impl_->server.listen(QHostAddress::AnyIPv4, impl_->port);
}

void ConsoleLink::Start() {
  if (!sender_) {
    sender_ = std::make_unique<Sender>(*impl_);
    sender_->Start();
  }
}

bool ConsoleLink::Started() const {
  return sender_ && sender_->Started();
}

void ConsoleLink::Stop() {
  Impl& m = *impl_;
  // The server and its consoles belong to the main thread: closed here, before the sender
  // is told to end, so it never sends to a console that is going.
  m.stopping = true;
  while (!m.connections.empty()) m.CloseConnection(m.connections.back().get());
  m.server.close();
  sender_.reset();  // closes the doorbell and joins
}

uint16_t ConsoleLink::ListeningPort() const {
  if (impl_->server.isListening()) return impl_->server.serverPort();
  return impl_->port;
}

void ConsoleLink::SetStationID(const std::string& id) {
  impl_->description.station_id = id;
}

void ConsoleLink::SetSendBufferSize(int bytes) {
  impl_->send_buffer_bytes = bytes;
}

void ConsoleLink::SetAllowList(AllowList list) {
  impl_->allow = std::move(list);
}

}  // namespace kestova
