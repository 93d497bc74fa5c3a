// kestova-console: a command-line stand-in for the director console, for checking a
// teacher PC by hand and for the project's end-to-end tests.
#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console/command_protocol.h"
#include "console/console_link.h"
#include "discovery/probe.h"
#include "media/media_packet.h"
#include "platform/system.h"
#include "tools/console_client.h"
#include "tools/stream_recorder.h"

namespace {

using namespace kestova;
using namespace kestova::console_tool;
using clock_type = std::chrono::steady_clock;

// Exit status.
constexpr int kExitStreamFault = 1;  // framing error, nothing received, file not written
constexpr int kExitUsage = 2;        // usage, a file that cannot be written, no connection
constexpr int kExitEndedEarly = 3;   // the PC ended the stream before its time was up

constexpr const char* kUsage =
    "usage:\n"
    "  kestova-console discover PROBE [--wait MS]\n"
    "      multicast PROBE to the discovery group %s:%u, print every reply\n"
    "  kestova-console record HOST --seconds N --out FILE.mkv|FILE.ts [--port P]\n"
    "                         [--h264 RAW.h264] [--aac RAW.aac]\n"
    "      start the stream, check every message, record it; progress once a second,\n"
    "      a summary at the end; Ctrl+C ends the recording early, with a whole file\n"
    "  kestova-console echo HOST [--port P]\n"
    "      send an echo request and time the reply\n"
    "  kestova-console --version | --help\n"
    "exit status: 0 fine, 1 framing error, nothing received or file not written,\n"
    "  2 usage, output file or connection error, 3 the PC ended the stream early\n";

// Told when discover is given no probe: the PC answers only its own probe text.
constexpr const char* kProbeHint =
    "discover wants the probe text the PC answers: the value of sAsk in [onvif] of its\n"
    "onvif.ini (/etc/kestova-live/onvif.ini for the package, KESTOVA-WHERE-IS-LIVE as shipped),\n"
    "e.g. kestova-console discover KESTOVA-WHERE-IS-LIVE\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestova-console: %s\n", message.c_str());
  return kExitUsage;
}

struct Options {
  std::vector<std::string> positional;
  uint16_t port = kConsolePort;
  double seconds = 10;
  int wait_ms = 1500;
  std::string out, h264, aac;
  std::string error;
};

bool ParseNumber(const std::string& text, double lo, double hi, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && value >= lo && value <= hi;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        o.error = a + " needs a value";
        return {};
      }
      return argv[++i];
    };
    double n = 0;
    if (a == "--port") {
      if (!ParseNumber(value(), 1, 65535, n)) o.error = "--port wants a number from 1 to 65535";
      o.port = static_cast<uint16_t>(n);
    } else if (a == "--seconds") {
      if (!ParseNumber(value(), 0.1, 86400, n)) o.error = "--seconds wants a positive number";
      o.seconds = n;
    } else if (a == "--wait") {
      if (!ParseNumber(value(), 1, 600000, n)) o.error = "--wait wants milliseconds";
      o.wait_ms = static_cast<int>(n);
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--h264") {
      o.h264 = value();
    } else if (a == "--aac") {
      o.aac = value();
    } else if (a.rfind("--", 0) == 0) {
      o.error = "unknown option " + a;
    } else {
      o.positional.push_back(a);
    }
    if (!o.error.empty()) break;
  }
  return o;
}

// A command with a short body: the PC handles a message only when more than 12 bytes
// wait, so a bare 12-byte command would sit there until the next one.
std::vector<uint8_t> Command(uint32_t code) {
  return BuildCommand(code, std::vector<uint8_t>(4, 0));
}

int Discover(const Options& o) {
  if (o.positional.empty()) {
    std::fprintf(stderr, "kestova-console: %s", kProbeHint);
    return kExitUsage;
  }
  const std::string probe = o.positional[0];
  QUdpSocket socket;
  if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
    return Fail("cannot open a UDP socket: " + socket.errorString().toStdString());
  }
  socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
  socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(1));
  const QByteArray bytes(probe.data(), static_cast<qsizetype>(probe.size()));
  if (socket.writeDatagram(bytes, QHostAddress(QString::fromLatin1(kDiscoveryGroup)),
                           kDiscoveryPort) < 0) {
    return Fail(std::string("cannot send the probe to ") + kDiscoveryGroup + ":" +
                std::to_string(kDiscoveryPort) + ": " + socket.errorString().toStdString());
  }
  const auto deadline = clock_type::now() + std::chrono::milliseconds(o.wait_ms);
  int replies = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) break;
    if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(static_cast<int>(left.count()))) {
      continue;
    }
    while (socket.hasPendingDatagrams()) {
      const QNetworkDatagram d = socket.receiveDatagram();
      std::printf("reply from %s:%d: %s\n", d.senderAddress().toString().toStdString().c_str(),
                  d.senderPort(), d.data().toStdString().c_str());
      ++replies;
    }
  }
  std::printf("%d repl%s within %d ms\n", replies, replies == 1 ? "y" : "ies", o.wait_ms);
  return replies > 0 ? 0 : 1;
}

int Echo(const Options& o) {
  if (o.positional.size() != 1) return Fail("echo wants one HOST");
  ConsoleSession session;
  if (std::string e = session.Connect(o.positional[0], o.port); !e.empty()) return Fail(e);
  const auto sent = clock_type::now();
  if (std::string e = session.Send(Command(kCmdEcho)); !e.empty()) return Fail(e);
  bool answered = false;
  const auto r = session.Receive(
      sent + std::chrono::seconds(5),
      [&](const Message& m) { answered = answered || m.code == kReplyEcho; },
      [&] { return answered; });
  if (!r.error.empty()) {
    std::fprintf(stderr, "kestova-console: %s\n", r.error.c_str());
    return kExitStreamFault;
  }
  if (!answered) {
    std::fprintf(stderr, "kestova-console: no echo reply from %s:%u within 5 s%s\n",
                 o.positional[0].c_str(), o.port, r.closed ? " (connection closed)" : "");
    return kExitStreamFault;
  }
  std::printf("echo reply from %s:%u in %.2f ms\n", o.positional[0].c_str(), o.port,
              std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
  return 0;
}

// Set by SIGINT or SIGTERM (Ctrl+C, or a polite end from a script): the recording ends as
// if its time were up. The handler gives the signal back its default, so a second one
// ends the tool at once.
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void OnStopSignal(int signal_number) {
  g_stop_signal = signal_number;
  std::signal(signal_number, SIG_DFL);
}

double Seconds(clock_type::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Figures of the stream once a second: on a terminal one line rewritten in place, else one
// plain line each time, for a log.
class ProgressReport {
 public:
  ProgressReport(bool terminal, clock_type::time_point started)
      : terminal_(terminal), started_(started) {}

  void Tick(clock_type::time_point now, const StreamStats& stats) {
    const auto whole = static_cast<int64_t>(Seconds(now - started_));
    if (whole <= shown_) return;
    shown_ = whole;
    const double mib = static_cast<double>(stats.MediaBytes()) / (1024.0 * 1024.0);
    if (terminal_) {
      std::printf("\r%5" PRId64 " s  %zu pictures  %zu sound packets  %.2f MiB\x1b[K", whole,
                  stats.Pictures(), stats.AudioPackets(), mib);
      open_line_ = true;
    } else {
      std::printf("progress: %" PRId64 " s, %zu pictures, %zu sound packets, %" PRIu64 " bytes\n",
                  whole, stats.Pictures(), stats.AudioPackets(), stats.MediaBytes());
    }
    std::fflush(stdout);
  }
  // A line of its own, above the progress line.
  void Print(const std::string& text) {
    EndLine();
    std::printf("%s", text.c_str());
    std::fflush(stdout);
  }
  void EndLine() {
    if (!open_line_) return;
    std::printf("\n");
    open_line_ = false;
  }

 private:
  const bool terminal_;
  const clock_type::time_point started_;
  int64_t shown_ = 0;
  bool open_line_ = false;
};

// The files the recording writes, all opened before the PC is asked for anything.
struct RecordOutputs {
  StreamRecorder recorder;
  std::ofstream h264;
  std::ofstream aac;

  std::string Open(const Options& o) {
    if (std::string e = recorder.Open(o.out); !e.empty()) return e;
    if (!o.h264.empty()) {
      h264.open(o.h264, std::ios::binary | std::ios::trunc);
      if (!h264) return "cannot write " + o.h264;
    }
    if (!o.aac.empty()) {
      aac.open(o.aac, std::ios::binary | std::ios::trunc);
      if (!aac) return "cannot write " + o.aac;
    }
    return {};
  }
};

// One recording: what arrives goes into the figures and the files.
class Recording {
 public:
  Recording(RecordOutputs& outputs, ProgressReport& progress)
      : outputs_(outputs), progress_(progress) {}

  void OnMessage(const Message& m) {
    stats_.Add(m);
    if (m.code == kReplyStart && !started_) {
      started_ = true;
      const auto& d = stats_.Description();
      outputs_.recorder.SetPictureSize(d ? d->width : 0, d ? d->height : 0);
      progress_.Print(stats_.StartReplyLine());
    }
    if (m.code != kMediaCode) return;
    const uint8_t* payload = m.data + kMediaHeaderSize;
    const auto n = static_cast<std::streamsize>(m.size - kMediaHeaderSize);
    std::ofstream& raw = m.data[kKindOffset] == kKindAudio ? outputs_.aac : outputs_.h264;
    if (raw.is_open()) raw.write(reinterpret_cast<const char*>(payload), n);
    if (started_ && error_.empty()) error_ = outputs_.recorder.Write(m.data, m.size);
  }
  // Closes the file; the first error of the recording, empty when none.
  std::string Finish() {
    const std::string closing = outputs_.recorder.Close();
    return error_.empty() ? closing : error_;
  }

  StreamStats& Stats() { return stats_; }

 private:
  RecordOutputs& outputs_;
  ProgressReport& progress_;
  StreamStats stats_;
  bool started_ = false;  // the start reply has come; media before it is not recorded
  std::string error_;
};

// How a recording ended.
struct RecordEnd {
  ConsoleSession::Result received;
  std::string record_error;
  double seconds = 0;  // from the start request to the end
  int stop_signal = 0;
};

// Prints the summary and why the recording is not what was asked for, if it is not.
int ReportEnd(const Options& o, const StreamStats& stats, size_t written_packets,
              const RecordEnd& end) {
  const std::string peer = o.positional[0] + ":" + std::to_string(o.port);
  std::printf("%s", stats.Summary().c_str());
  std::printf("recorded: %zu packets in %.1f s into %s\n", written_packets, end.seconds,
              o.out.c_str());
  if (end.stop_signal != 0) {
    std::printf("stopped by %s after %.1f s of %.1f s\n",
                end.stop_signal == SIGINT ? "Ctrl+C" : "SIGTERM", end.seconds, o.seconds);
  }
  std::fflush(stdout);
  int status = 0;
  const auto fail = [&status](int code, const std::string& why) {
    std::fprintf(stderr, "kestova-console: %s\n", why.c_str());
    if (status == 0) status = code;
  };
  if (!end.received.error.empty()) fail(kExitStreamFault, end.received.error);
  if (!stats.Description()) fail(kExitStreamFault, "no start reply from " + peer);
  if (stats.MediaPackets() == 0) fail(kExitStreamFault, "no media received");
  if (!end.record_error.empty()) fail(kExitStreamFault, "recording: " + end.record_error);
  if (end.received.closed) {
    char why[160];
    std::snprintf(
        why, sizeof why, "%s closed the connection after %.1f s of %.1f s%s%s%s", peer.c_str(),
        end.seconds, o.seconds, end.received.closed_reason.empty() ? "" : " (",
        end.received.closed_reason.c_str(), end.received.closed_reason.empty() ? "" : ")");
    fail(kExitEndedEarly, why);
  }
  return status;
}

std::string CheckRecordOptions(const Options& o) {
  if (o.positional.size() != 1) return "record wants one HOST";
  if (o.out.empty()) return "record wants --out FILE.mkv or FILE.ts";
  return {};
}

// The start command, with the signals that end the recording early set first.
std::string AskForStream(ConsoleSession& session, Recording& recording,
                         clock_type::time_point started) {
  recording.Stats().MarkStartSent(started);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  return session.Send(Command(kCmdStart));
}

// Receives until the time is up, the PC ends the stream or a stop signal comes; then closes
// the recording.
RecordEnd ReceiveUntilEnd(ConsoleSession& session, Recording& recording, ProgressReport& progress,
                          clock_type::time_point started, double seconds) {
  const auto deadline = started + std::chrono::duration_cast<clock_type::duration>(
                                      std::chrono::duration<double>(seconds));
  RecordEnd end;
  end.received = session.Receive(
      deadline, [&](const Message& m) { recording.OnMessage(m); },
      [&] {
        progress.Tick(clock_type::now(), recording.Stats());
        return g_stop_signal != 0;
      });
  end.seconds = Seconds(clock_type::now() - started);
  end.stop_signal = g_stop_signal;
  recording.Stats().AddFramingErrors(end.received.framing_errors);
  end.record_error = recording.Finish();
  progress.EndLine();
  return end;
}

int Record(const Options& o) {
  if (std::string e = CheckRecordOptions(o); !e.empty()) return Fail(e);
  RecordOutputs outputs;
  if (std::string e = outputs.Open(o); !e.empty()) return Fail(e);

  ConsoleSession session;
  if (std::string e = session.Connect(o.positional[0], o.port); !e.empty()) return Fail(e);
  const auto started = clock_type::now();
  ProgressReport progress(IsTerminal(stdout), started);
  Recording recording(outputs, progress);
  if (std::string e = AskForStream(session, recording, started); !e.empty()) return Fail(e);
  const RecordEnd end = ReceiveUntilEnd(session, recording, progress, started, o.seconds);
  return ReportEnd(o, recording.Stats(), outputs.recorder.WrittenPackets(), end);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout, kUsage, kDiscoveryGroup, unsigned{kDiscoveryPort});
    return argc < 2 ? kExitUsage : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    if (argc > 2) return Fail("--version takes nothing more (see kestova-console --help)");
    std::printf("kestova-console %s\n", OwnVersion().c_str());
    return 0;
  }
  const Options o = ParseOptions(argc, argv);
  if (!o.error.empty()) return Fail(o.error + " (see kestova-console --help)");
  const std::string command = argv[1];
  if (command == "discover") return Discover(o);
  if (command == "record") return Record(o);
  if (command == "echo") return Echo(o);
  return Fail("unknown command " + command + " (see kestova-console --help)");
}
