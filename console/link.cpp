#include "console/link.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "console/command_protocol.h"
#include "console/console_channel.h"
#include "media/media_packet.h"

namespace kestova {
namespace {

constexpr qint64 kReadChunk = 100000;
constexpr int kTurnsPerPass = 5;
constexpr int kAudioTriesPerTurn = 5;

// One accepted connection. Main thread only.
struct Connection {
  QPointer<QTcpSocket> socket;  // owned by the server (Qt parent), deleted later on close
  int32_t serial = 0;           // iSocketFlag at the time it was accepted
  std::shared_ptr<ConsoleChannel> channel;
};

}  // namespace

struct TIPADDataReceive::Impl final : CommandActions {
  Impl(std::unique_ptr<CaptureFactory> f, std::function<void(const std::string&)> show, uint16_t p)
      : factory(std::move(f)), show_status(std::move(show)), port(p) {}

  std::unique_ptr<CaptureFactory> factory;
  std::function<void(const std::string&)> show_status;  // main thread
  const uint16_t port;

  // Made by ini_ext on the main thread before the link thread starts; stopped by the link
  // thread at its end, freed with the link. setWorkState and the other steering calls come
  // from the main thread, GetPackage from the link thread (capture.h).
  std::unique_ptr<ScreenCapture> encodeAV;
  std::unique_ptr<SoundCapture> encodeAudio;

  // Main thread only.
  int32_t iSocketFlag = 0;
  CommandBuffer cmd;  // cmdBuf and iCMDBufLength
  std::unique_ptr<QTcpServer> FServer;
  std::vector<std::unique_ptr<Connection>> connections;  // the server's list, oldest first
  StreamDescription description;                         // V_* and the station ID
  int send_buffer_bytes = 0;
  bool quit_done = false;

  // The first connection's channel, which SendToConsole uses. Written by the main thread
  // whenever the list changes, copied by the link thread; FConnLock guards only that.
  std::mutex FConnLock;
  std::shared_ptr<ConsoleChannel> pSendTarget;

  // Status lines, oldest first. FInfoLock guards InfoList; nInfoCount mirrors its size for
  // the link thread's unlocked look.
  std::mutex FInfoLock;
  std::deque<std::string> InfoList;
  std::atomic<size_t> nInfoCount{0};

  // Written by the main thread (handlers, steering calls), read by the link thread;
  // bNeedKeyFrame is also cleared by the link thread.
  std::atomic<bool> bHasIni{false};
  std::atomic<bool> bAudioEnable{false};
  std::atomic<bool> bNeedKeyFrame{false};
  std::atomic<bool> bHasIniEncode{false};
  std::atomic<bool> bNoAudioDevice{false};

  void PostInfo(std::string text) {
    std::lock_guard lock(FInfoLock);
    InfoList.push_back(std::move(text));
    nInfoCount.store(InfoList.size());
  }

  void ShowInfo() {
    std::string line;
    {
      std::lock_guard lock(FInfoLock);
      if (InfoList.empty()) return;
      line = std::move(InfoList.front());
      InfoList.pop_front();
      nInfoCount.store(InfoList.size());
    }
    if (show_status) show_status(line);
  }

  std::shared_ptr<ConsoleChannel> SendTarget() {
    std::lock_guard lock(FConnLock);
    return pSendTarget;
  }

  void UpdateSendTarget() {
    std::shared_ptr<ConsoleChannel> first = connections.empty() ? nullptr : connections[0]->channel;
    std::lock_guard lock(FConnLock);
    pSendTarget = std::move(first);
  }

  // -1 without a connection, else the channel's result (console_channel.h).
  int SendToConsole(const uint8_t* buffer, int count, bool reply) {
    return SendOn(SendTarget(), buffer, count, reply);
  }
  static int SendOn(const std::shared_ptr<ConsoleChannel>& c, const uint8_t* buffer, int count,
                    bool reply) {
    if (!c) return -1;
    const int64_t r = reply ? c->SendReply(buffer, static_cast<size_t>(count))
                            : c->SendMedia(buffer, static_cast<size_t>(count));
    return static_cast<int>(r);
  }

  void initialize() { bNeedKeyFrame.store(true); }

  // CommandActions, called from inside ParseCmd on the main thread.
  int OnStart() override {
    const auto reply = BuildStartReply(description);
    const std::shared_ptr<ConsoleChannel> c = SendTarget();
    const int r = SendOn(c, reply.data(), kStartReplySize, true);
    if (r <= 0) return r;
    c->SetStreaming();
    initialize();
    if (encodeAV) encodeAV->setWorkState(false);
    if (encodeAudio && bAudioEnable.load()) encodeAudio->setWorkState(false);
    bHasIni.store(true);
    return 1;
  }

  int OnEcho() override {
    const auto reply = BuildEchoReply();
    return SendToConsole(reply.data(), kEchoReplySize, true);
  }

  Connection* Find(const QTcpSocket* s) {
    for (auto& c : connections) {
      if (c->socket == s) return c.get();
    }
    return nullptr;
  }

  void ServerClientConnect(QTcpSocket* s) {
    auto c = std::make_unique<Connection>();
    c->socket = s;
    c->serial = iSocketFlag;
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const SocketHandle own = DuplicateSocket(static_cast<intptr_t>(s->socketDescriptor()));
    if (own != kNoSocket && send_buffer_bytes > 0)
      kestova::SetSendBufferSize(own, send_buffer_bytes);
    c->channel = std::make_shared<ConsoleChannel>(own);
    QObject::connect(s, &QTcpSocket::readyRead, FServer.get(), [this, s] {
      if (Connection* x = Find(s)) ServerClientRead(x);
    });
    QObject::connect(s, &QTcpSocket::disconnected, FServer.get(), [this, s] {
      if (Connection* x = Find(s)) CloseConnection(x);
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, FServer.get(),
                     [this, s](QAbstractSocket::SocketError) { ServerClientError(s); });
    connections.push_back(std::move(c));
    UpdateSendTarget();
    // The newest connection wins.
    for (size_t i = connections.size(); i-- > 0;) {
      if (i < connections.size() && connections[i]->serial != iSocketFlag) {
        CloseConnection(connections[i].get());
      }
    }
    ++iSocketFlag;
    PostInfo(kStatusConnected);
  }

  void ServerClientRead(Connection* c) {
    QTcpSocket* s = c->socket;
    std::array<uint8_t, kReadChunk> buf;
    const qint64 want = std::min(s->bytesAvailable(), kReadChunk);
    const qint64 got = s->read(reinterpret_cast<char*>(buf.data()), want);
    if (got < 0) {
      CloseConnection(c);
      return;
    }
    const int r = cmd.AppendCmd(buf.data(), static_cast<int>(got), *this);
    const ReadOutcome o = OutcomeOfRead(r);
    if (o.status) PostInfo(*o.status);
    if (o.close) {
      CloseConnection(c);
      return;
    }
    // Bytes beyond this read raise no new readyRead by themselves.
    if (s->bytesAvailable() > 0) {
      QTimer::singleShot(0, s, [this, s] {
        if (Connection* x = Find(s)) ServerClientRead(x);
      });
    }
  }

  void ServerClientError(QTcpSocket* s) {
    if (Connection* c = Find(s)) CloseConnection(c);
  }

  // Closes a connection of the list and runs the disconnect handling, once per connection.
  void CloseConnection(Connection* c) {
    auto it = std::find_if(connections.begin(), connections.end(),
                           [c](const auto& x) { return x.get() == c; });
    if (it == connections.end()) return;
    std::unique_ptr<Connection> gone = std::move(*it);
    connections.erase(it);
    UpdateSendTarget();
    gone->channel->Close();  // before the descriptor number can be reused
    if (QTcpSocket* s = gone->socket) {
      QObject::disconnect(s, nullptr, FServer.get(), nullptr);
      s->abort();
      s->deleteLater();
    }
    ServerClientDisconnect();
  }

  void ServerClientDisconnect() {
    cmd.Clear();
    if (encodeAV) encodeAV->setWorkState(true);
    if (encodeAudio) encodeAudio->setWorkState(true);
    bHasIni.store(false);
    PostInfo(kStatusDisconnected);
  }

  // Main thread: closes every console and stops listening.
  void DeactivateServer() {
    while (!connections.empty()) CloseConnection(connections.back().get());
    if (FServer) FServer->close();
  }
};

TIPADDataReceive::TIPADDataReceive(std::unique_ptr<CaptureFactory> factory,
                                   std::function<void(const std::string&)> show_status,
                                   uint16_t port)
    : TThread("console-link"),
      impl_(std::make_unique<Impl>(std::move(factory), std::move(show_status), port)) {}

TIPADDataReceive::~TIPADDataReceive() {
  Terminate();
  if (Started()) {
    WaitForServingSynchronize(*this);
  } else if (!impl_->quit_done) {
    // Never started: the shutdown runs here, on the main thread.
    impl_->initialize();
    impl_->DeactivateServer();
    if (impl_->encodeAV) impl_->encodeAV->Stop();
    if (impl_->encodeAudio) impl_->encodeAudio->Stop();
  }
}

int TIPADDataReceive::ini_ext(int32_t nFrameRate, int32_t nWidth, int32_t nHeight,
                              int32_t nBitrate) {
  Impl& m = *impl_;
  m.iSocketFlag = 0;
  m.description.frame_rate = static_cast<uint16_t>(nFrameRate);
  m.description.width = static_cast<uint16_t>(nWidth);
  m.description.height = static_cast<uint16_t>(nHeight);
  m.description.bitrate = nBitrate;

  m.FServer = std::make_unique<QTcpServer>();
  QObject::connect(m.FServer.get(), &QTcpServer::newConnection, m.FServer.get(), [&m] {
    while (QTcpSocket* s = m.FServer->nextPendingConnection()) m.ServerClientConnect(s);
  });

  int result = 0;
  try {
    m.encodeAV = m.factory->MakeScreenCapture();
    if (m.encodeAV->initialize(nFrameRate, nWidth, nHeight, nBitrate) != 0) return -2;
    // A capture that had to guess its rate says so; the teacher reads it in the log.
    if (std::string notice = m.encodeAV->SetupNotice(); !notice.empty()) {
      m.PostInfo(std::move(notice));
    }
    m.encodeAV->setWorkState(true);
    m.encodeAV->Start();
  } catch (...) {
    // A failure here is not fatal to the set-up (the capture reports it by its code).
  }

  try {
    m.encodeAudio = m.factory->MakeSoundCapture();
    const bool ok = m.encodeAudio->initialize() == 0;
    m.bNoAudioDevice.store(!ok);
    if (!ok) result = -3;
    m.encodeAudio->setWorkState(false);
    m.encodeAudio->Start();
  } catch (...) {
    result = -3;
  }

  if (!m.FServer->listen(QHostAddress::AnyIPv4, m.port)) return -1;
  m.bHasIni.store(true);
  m.bHasIniEncode.store(true);
  return result;
}

void TIPADDataReceive::initialize() {
  impl_->initialize();
}

void TIPADDataReceive::SetAudioEnable(bool enable) {
  if (impl_->encodeAudio) impl_->encodeAudio->setWorkState(!enable);
  impl_->bAudioEnable.store(enable);
}

bool TIPADDataReceive::GetAudioDeviceEnable() const {
  return !impl_->bNoAudioDevice.load();
}

std::string TIPADDataReceive::GetAudioParamStr() {
  return impl_->encodeAudio ? impl_->encodeAudio->GetAudioParamStr() : std::string();
}

void TIPADDataReceive::SetInterval(int32_t rate) {
  if (impl_->bHasIniEncode.load() && impl_->encodeAV) impl_->encodeAV->SetInterval(rate);
}

int TIPADDataReceive::GetFrameCount(int32_t& screenFramerate, int32_t& interval) {
  if (impl_->bHasIniEncode.load() && impl_->encodeAV) {
    impl_->encodeAV->GetFrameCount(screenFramerate, interval);
    return 0;
  }
  screenFramerate = 0;
  interval = 0;
  return -1;
}

uint16_t TIPADDataReceive::ListeningPort() const {
  if (impl_->FServer && impl_->FServer->isListening()) return impl_->FServer->serverPort();
  return impl_->port;
}

void TIPADDataReceive::SetStationID(const std::string& id) {
  impl_->description.station_id = id;
}

void TIPADDataReceive::SetSendBufferSize(int bytes) {
  impl_->send_buffer_bytes = bytes;
}

void TIPADDataReceive::Execute() {
  Impl& m = *impl_;
  // The slots: a record taken from its queue and not yet sent. They outlive connections.
  MediaBlock video;
  int32_t video_length = 0;
  MediaBlock audio;
  int32_t audio_length = 0;

  while (!Terminated()) {
    SleepMs(5);
    if (m.nInfoCount.load() > 0) Synchronize([&m] { m.ShowInfo(); });
    if (!m.bHasIni.load()) continue;
    const std::shared_ptr<ConsoleChannel> target = m.SendTarget();
    for (int turn = 0; turn < kTurnsPerPass; ++turn) {
      if (target) target->Flush();  // the rest of a record goes before anything else

      if (!video && m.encodeAV) video_length = m.encodeAV->GetPackage(video);
      if (video && video_length > 0) {
        if (m.bNeedKeyFrame.load() && video[12] != kKindKeyFrame) {
          video.reset();
        } else if (m.SendToConsole(video.get(), video_length, false) > 0) {
          video.reset();
          m.bNeedKeyFrame.store(false);
        }
      }

      if (m.bNoAudioDevice.load() || !m.encodeAudio) continue;
      for (int attempt = 0; attempt < kAudioTriesPerTurn; ++attempt) {
        if (!audio) {
          audio_length = m.encodeAudio->GetPackage(audio);
          if (!audio || audio_length <= 0) {
            audio.reset();
            break;
          }
        }
        if (m.bNeedKeyFrame.load()) {
          audio.reset();
        } else if (m.SendToConsole(audio.get(), audio_length, false) > 0) {
          audio.reset();
        }
      }
    }
  }

  // DOQuit: the server belongs to the main thread, the captures are stopped here.
  m.initialize();
  Synchronize([&m] { m.DeactivateServer(); });
  m.quit_done = true;
  if (m.encodeAV) m.encodeAV->Stop();
  if (m.encodeAudio) m.encodeAudio->Stop();
}

}  // namespace kestova
