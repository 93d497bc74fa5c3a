#include "tools/console_client.h"

#include <QTcpSocket>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "media/media_packet.h"
#include "tools/received_media.h"

namespace kestova::console_tool {

ConsoleSession::ConsoleSession() : socket_(std::make_unique<QTcpSocket>()) {}
ConsoleSession::~ConsoleSession() = default;

std::string ConsoleSession::Connect(const std::string& host, uint16_t port,
                                    std::chrono::milliseconds timeout) {
  peer_ = host + ":" + std::to_string(port);
  socket_->connectToHost(QString::fromStdString(host), port);
  if (socket_->waitForConnected(static_cast<int>(timeout.count()))) {
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return {};
  }
  switch (socket_->error()) {
    case QAbstractSocket::ConnectionRefusedError:
      return "connection refused by " + peer_ +
             " (is kestova-live running there, and is the port right?)";
    case QAbstractSocket::HostNotFoundError:
      return "host not found: " + host;
    case QAbstractSocket::SocketTimeoutError:
      return "no answer from " + peer_ + " within " + std::to_string(timeout.count()) + " ms";
    default:
      return "cannot connect to " + peer_ + ": " + socket_->errorString().toStdString();
  }
}

std::string ConsoleSession::Send(const std::vector<uint8_t>& bytes) {
  const qint64 n = socket_->write(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qint64>(bytes.size()));
  if (n != static_cast<qint64>(bytes.size()) || !socket_->waitForBytesWritten(5000)) {
    return "cannot send to " + peer_ + ": " + socket_->errorString().toStdString();
  }
  return {};
}

ConsoleSession::Result ConsoleSession::Receive(
    std::chrono::steady_clock::time_point deadline,
    const std::function<void(const Message&)>& on_message, const std::function<bool()>& until) {
  Result result;
  for (;;) {
    if (!DeliverBuffered(result, on_message, until)) return result;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (until && until())) return result;
    if (!ReadMore(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), result)) {
      return result;
    }
  }
}

bool ConsoleSession::DeliverBuffered(Result& result,
                                     const std::function<void(const Message&)>& on_message,
                                     const std::function<bool()>& until) {
  size_t at = 0;
  const auto drop_taken = [&] {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (;;) {
    const NextMessage next = TakeMessage(buffer_.data() + at, buffer_.size() - at);
    if (next.kind == NextMessage::Kind::kNeedMore) break;
    if (next.kind == NextMessage::Kind::kError) {
      ++result.framing_errors;
      result.error =
          "framing error after " + std::to_string(result.messages) + " messages: " + next.problem;
      return false;
    }
    Message m;
    m.code = next.code;
    m.data = buffer_.data() + at;
    m.size = next.length;
    m.arrival_stamp = MediaTimeStampNow();
    m.arrival = std::chrono::steady_clock::now();
    on_message(m);
    ++result.messages;
    at += next.length;
    if (until && until()) {
      drop_taken();
      return false;
    }
  }
  drop_taken();
  return true;
}

bool ConsoleSession::ReadMore(std::chrono::milliseconds left, Result& result) {
  const auto closed = [&] {
    result.closed = true;
    if (socket_->error() != QAbstractSocket::RemoteHostClosedError &&
        socket_->error() != QAbstractSocket::UnknownSocketError) {
      result.closed_reason = socket_->errorString().toStdString();
    }
    return false;
  };
  if (socket_->state() != QAbstractSocket::ConnectedState && socket_->bytesAvailable() == 0) {
    return closed();
  }
  if (socket_->bytesAvailable() == 0 &&
      !socket_->waitForReadyRead(static_cast<int>(std::min<int64_t>(left.count(), 100)))) {
    return socket_->state() == QAbstractSocket::ConnectedState || closed();
  }
  const QByteArray got = socket_->readAll();
  buffer_.insert(buffer_.end(), got.begin(), got.end());
  return true;
}

void StreamStats::Add(const Message& m) {
  if (m.code == kReplyStart) {
    if (!description_) description_ = ParseStartReply(m.data, m.size);
    return;
  }
  if (m.code != kMediaCode) return;
  const uint8_t kind = m.data[kKindOffset];
  const int64_t stamp = le::Get64(m.data + 17);
  const size_t payload = m.size - kMediaHeaderSize;
  latencies_.push_back(m.arrival_stamp - stamp);
  if (kind == kKindAudio) {
    if (audio_packets_++ == 0) first_audio_stamp_ = stamp;
    last_audio_stamp_ = stamp;
    audio_bytes_ += payload;
    return;
  }
  if (pictures_++ == 0) first_video_stamp_ = stamp;
  last_video_stamp_ = stamp;
  video_bytes_ += payload;
  if (kind == kKindKeyFrame) {
    if (key_frames_++ == 0) {
      first_key_arrival_ = m.arrival;
    } else {
      largest_key_gap_ = std::max(largest_key_gap_, stamp - last_key_stamp_);
    }
    last_key_stamp_ = stamp;
  }
}

namespace {

double Rate(double count, int64_t first_us, int64_t last_us) {
  return last_us > first_us ? count * 1e6 / static_cast<double>(last_us - first_us) : 0.0;
}

int64_t Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

std::string StreamStats::StartReplyLine() const {
  if (!description_) return "start reply: none\n";
  char line[256];
  std::snprintf(line, sizeof line,
                "start reply: %ux%u at %u fps, %" PRId32 " kbit/s, station ID \"%s\"\n",
                description_->width, description_->height, description_->frame_rate,
                description_->bitrate / 1024, description_->station_id.c_str());
  return line;
}

std::string StreamStats::Summary() const {
  char line[256];
  std::string s = StartReplyLine();
  std::snprintf(
      line, sizeof line, "video: %zu pictures, %zu key frames, %.2f fps, %.0f kbit/s\n", pictures_,
      key_frames_,
      pictures_ > 1
          ? Rate(static_cast<double>(pictures_ - 1), first_video_stamp_, last_video_stamp_)
          : 0.0,
      Rate(static_cast<double>(video_bytes_) * 8 / 1000, first_video_stamp_, last_video_stamp_));
  s += line;
  const double first_key_ms =
      first_key_arrival_ && start_sent_
          ? std::chrono::duration<double, std::milli>(*first_key_arrival_ - *start_sent_).count()
          : -1;
  std::snprintf(line, sizeof line, "key frames: largest gap %.0f ms, first %s\n",
                static_cast<double>(largest_key_gap_) / 1000,
                first_key_ms < 0 ? "never"
                                 : (std::to_string(static_cast<int64_t>(first_key_ms)) +
                                    " ms after the start request")
                                       .c_str());
  s += line;
  std::snprintf(
      line, sizeof line, "audio: %zu packets, %.0f kbit/s\n", audio_packets_,
      Rate(static_cast<double>(audio_bytes_) * 8 / 1000, first_audio_stamp_, last_audio_stamp_));
  s += line;
  std::snprintf(line, sizeof line,
                "latency (arrival minus packet time stamp): p50 %.1f ms, p99 %.1f ms\n",
                static_cast<double>(Percentile(latencies_, 0.5)) / 1000,
                static_cast<double>(Percentile(latencies_, 0.99)) / 1000);
  s += line;
  std::snprintf(line, sizeof line, "framing errors: %zu\n", framing_errors_);
  s += line;
  return s;
}

}  // namespace kestova::console_tool
