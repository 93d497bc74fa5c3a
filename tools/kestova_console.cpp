// kestova-console: a command-line stand-in for the director console, for checking a
// teacher PC by hand and for the project's end-to-end tests.
#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <chrono>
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
#include "tools/console_client.h"
#include "tools/stream_recorder.h"

namespace {

using namespace kestova;
using namespace kestova::console_tool;
using clock_type = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage:\n"
    "  kestova-console discover [PROBE] [--wait MS]\n"
    "      multicast PROBE (default: empty) to the discovery group %s:%u, print every reply\n"
    "  kestova-console record HOST --seconds N --out FILE.mkv|FILE.ts [--port P]\n"
    "                         [--h264 RAW.h264] [--aac RAW.aac]\n"
    "      start the stream, check every message, record it, print a summary\n"
    "  kestova-console echo HOST [--port P]\n"
    "      send an echo request and time the reply\n"
    "exit status: 0 fine, 1 framing error or nothing received, 2 usage or connection error\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "kestova-console: %s\n", message.c_str());
  return 2;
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
  const std::string probe = o.positional.empty() ? std::string() : o.positional[0];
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
    return 1;
  }
  if (!answered) {
    std::fprintf(stderr, "kestova-console: no echo reply from %s:%u within 5 s%s\n",
                 o.positional[0].c_str(), o.port, r.closed ? " (connection closed)" : "");
    return 1;
  }
  std::printf("echo reply from %s:%u in %.2f ms\n", o.positional[0].c_str(), o.port,
              std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
  return 0;
}

int Record(const Options& o) {
  if (o.positional.size() != 1) return Fail("record wants one HOST");
  if (o.out.empty()) return Fail("record wants --out FILE.mkv or FILE.ts");
  std::ofstream h264;
  std::ofstream aac;
  if (!o.h264.empty()) {
    h264.open(o.h264, std::ios::binary | std::ios::trunc);
    if (!h264) return Fail("cannot write " + o.h264);
  }
  if (!o.aac.empty()) {
    aac.open(o.aac, std::ios::binary | std::ios::trunc);
    if (!aac) return Fail("cannot write " + o.aac);
  }

  ConsoleSession session;
  if (std::string e = session.Connect(o.positional[0], o.port); !e.empty()) return Fail(e);
  StreamStats stats;
  StreamRecorder recorder;
  std::string record_error;
  bool opened = false;
  const auto started = clock_type::now();
  stats.MarkStartSent(started);
  if (std::string e = session.Send(Command(kCmdStart)); !e.empty()) return Fail(e);

  const auto deadline = started + std::chrono::duration_cast<clock_type::duration>(
                                      std::chrono::duration<double>(o.seconds));
  const auto r = session.Receive(deadline, [&](const Message& m) {
    stats.Add(m);
    if (m.code == kReplyStart && !opened) {
      opened = true;
      const auto& d = stats.description();
      record_error = recorder.Open(o.out, d ? d->width : 0, d ? d->height : 0);
    }
    if (m.code != kMediaCode) return;
    const uint8_t* payload = m.data + kMediaHeaderSize;
    const auto n = static_cast<std::streamsize>(m.size - kMediaHeaderSize);
    if (m.data[12] == kKindAudio) {
      if (aac.is_open()) aac.write(reinterpret_cast<const char*>(payload), n);
    } else if (h264.is_open()) {
      h264.write(reinterpret_cast<const char*>(payload), n);
    }
    if (opened && record_error.empty()) record_error = recorder.Write(m.data, m.size);
  });
  stats.AddFramingErrors(r.framing_errors);
  if (record_error.empty()) record_error = recorder.Close();

  std::printf("%s", stats.Summary().c_str());
  std::printf("recorded: %zu packets into %s\n", recorder.written_packets(), o.out.c_str());
  int status = 0;
  if (!r.error.empty()) {
    std::fprintf(stderr, "kestova-console: %s\n", r.error.c_str());
    status = 1;
  }
  if (r.closed) {
    std::fprintf(stderr, "kestova-console: %s:%u closed the connection\n", o.positional[0].c_str(),
                 o.port);
  }
  if (!stats.description()) {
    std::fprintf(stderr, "kestova-console: no start reply from %s:%u\n", o.positional[0].c_str(),
                 o.port);
    status = 1;
  }
  if (stats.media_packets() == 0) {
    std::fprintf(stderr, "kestova-console: no media received\n");
    status = 1;
  }
  if (!record_error.empty()) {
    std::fprintf(stderr, "kestova-console: recording: %s\n", record_error.c_str());
    status = status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout, kUsage, kDiscoveryGroup, unsigned{kDiscoveryPort});
    return argc < 2 ? 2 : 0;
  }
  const Options o = ParseOptions(argc, argv);
  if (!o.error.empty()) return Fail(o.error + " (see kestova-console --help)");
  const std::string command = argv[1];
  if (command == "discover") return Discover(o);
  if (command == "record") return Record(o);
  if (command == "echo") return Echo(o);
  return Fail("unknown command " + command + " (see kestova-console --help)");
}
