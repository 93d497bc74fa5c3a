// kestova-console against the running link: real H.264 and AAC from libavcodec go out
// through the link, the tool records them, ffprobe reads the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/live_session.h"
#include "console/command_protocol.h"
#include "platform/system.h"
#include "tests/app/fake_capture.h"
#include "tests/console/encoded_media.h"
#include "tests/support/test_support.h"

namespace kestova {
namespace {

using testing::BuiltProgram;
using testing::FakeDevices;
using testing::FakeSourceFactory;
using testing::TempDir;
using testing::WaitUntil;
using namespace std::chrono_literals;

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs kestova-console while the main thread keeps serving the link and calls `tick` with
// the tool's process and its standard output so far. With a terminal, its standard output
// and error are a pseudo-terminal's (python3's pty), whose bytes come back in out.
using Tick = std::function<void(QProcess&, const std::string&)>;
ToolRun RunTool(const QStringList& args, const Tick& tick = nullptr, bool terminal = false) {
  QProcess p;
  const QString tool = QString::fromStdString(BuiltProgram("kestova-console"));
  if (terminal) {
    p.start("python3", QStringList{"-c",
                                   "import os, pty, sys\n"
                                   "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))",
                                   tool} +
                           args);
  } else {
    p.start(tool, args);
  }
  EXPECT_TRUE(p.waitForStarted(5000));
  std::string out;
  WaitUntil(
      [&] {
        out += p.readAllStandardOutput().toStdString();
        if (tick) tick(p, out);
        return p.state() == QProcess::NotRunning;
      },
      30s);
  p.waitForFinished(1000);
  out += p.readAllStandardOutput().toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out,
          p.readAllStandardError().toStdString()};
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What ffprobe says of the file as a whole: its duration in seconds, and anything it
// warns of (a file cut short: "File ended prematurely").
struct WholeFile {
  double seconds = 0;
  std::string warnings;
};
WholeFile ProbeWhole(const std::string& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "warning", "-show_entries", "format=duration", "-of", "csv=p=0",
                      QString::fromStdString(file)});
  p.waitForFinished(20000);
  return {QString(p.readAllStandardOutput()).trimmed().toDouble(),
          p.readAllStandardError().toStdString()};
}

// The codecs of the file's streams, as ffprobe reads them ("h264 aac").
std::string Probe(const std::string& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", "stream=index,codec_name", "-of", "csv=p=0",
                      QString::fromStdString(file)});
  p.waitForFinished(20000);
  // MPEG-TS lists its streams once more under the program: keep the first of each index.
  std::map<std::string, std::string> by_index;
  for (const QString& line : QString(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(',');
    if (f.size() == 2) by_index.emplace(f[0].toStdString(), f[1].toStdString());
  }
  std::string codecs;
  for (const auto& [index, codec] : by_index) codecs += (codecs.empty() ? "" : " ") + codec;
  return codecs;
}

class ConsoleToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_ = std::make_unique<LiveSession>(
        std::make_unique<FakeSourceFactory>(media_),
        [this](const std::string& s) { status_.push_back(s); }, 0);
    link_->SetStationID("4711");
    ASSERT_EQ(link_->SetUp(25, 320, 240, 1048576), 0);
    link_->Start();
    link_->SetSoundEnabled(true);
    media_->video->SetFrameRate(25);
  }
  void TearDown() override { link_.reset(); }
  QString Port() const { return QString::number(link_->ListeningPort()); }
  bool Streaming() const {
    return std::find(status_.begin(), status_.end(), kStatusStreaming) != status_.end();
  }

  // Feeds the encoded test media once the tool has started the stream, paced like a live
  // source: 25 pictures and 46.875 AAC frames per second. Call it from RunTool's tick.
  struct PacedFeed {
    ConsoleToolTest& test;
    const testing::EncodedMedia& enc;
    size_t next_video = 0;
    size_t next_audio = 0;
    std::chrono::steady_clock::time_point begun{};

    void operator()() {
      if (!test.Streaming()) return;
      if (begun == std::chrono::steady_clock::time_point()) {
        begun = std::chrono::steady_clock::now();
      }
      const double t = Elapsed();
      while (next_video < enc.pictures.size() && static_cast<double>(next_video) < t * 25) {
        const auto& pic = enc.pictures[next_video++];
        const auto r = testing::Wrap(VideoKind(pic.data(), pic.size()), pic, MediaTimeStampNow());
        testing::AddRecord(*test.media_->video, r);
      }
      while (next_audio < enc.audio.size() && static_cast<double>(next_audio) < t * 46.875) {
        const auto r = testing::Wrap(kKindAudio, enc.audio[next_audio++], MediaTimeStampNow());
        testing::AddRecord(*test.media_->audio, r);
      }
    }
    double Elapsed() const {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    }
  };

  std::shared_ptr<FakeDevices> media_ = std::make_shared<FakeDevices>();
  std::vector<std::string> status_;
  std::unique_ptr<LiveSession> link_;
};

TEST_F(ConsoleToolTest, RecordsAFileThatFfprobeReads) {
  av_log_set_level(AV_LOG_ERROR);
  const testing::EncodedMedia enc = testing::EncodeTestMedia(50);
  if (enc.pictures.empty()) GTEST_SKIP() << "libx264 or the AAC encoder is not available";
  for (const char* ext : {"mkv", "ts"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const std::string out = dir.File(std::string("lesson.") + ext);
    const std::string raw = dir.File("lesson.h264");
    PacedFeed feed{*this, enc};
    const ToolRun run =
        RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "3", "--out",
                 QString::fromStdString(out), "--h264", QString::fromStdString(raw)},
                [&](QProcess&, const std::string&) { feed(); });
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("video: 50 pictures, 5 key frames"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("framing errors: 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("station ID \"4711\""), std::string::npos) << run.out;
    // Not a terminal: one plain line a second, for a log.
    EXPECT_NE(run.out.find("progress: 1 s, "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_EQ(Probe(out), "h264 aac");
    EXPECT_EQ(Probe(raw), "h264");
    status_.clear();
  }
}

// On a terminal the figures are one line, rewritten each second; the start reply is shown
// as it arrives, before the summary.
TEST_F(ConsoleToolTest, ShowsProgressOnATerminal) {
  av_log_set_level(AV_LOG_ERROR);
  const testing::EncodedMedia enc = testing::EncodeTestMedia(75);
  if (enc.pictures.empty()) GTEST_SKIP() << "libx264 or the AAC encoder is not available";
  TempDir dir;
  PacedFeed feed{*this, enc};
  const ToolRun run = RunTool(
      {"record", "127.0.0.1", "--port", Port(), "--seconds", "3", "--out",
       QString::fromStdString(dir.File("lesson.mkv"))},
      [&](QProcess&, const std::string&) { feed(); }, true);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_GE(Count(run.out, " sound packets  "), 2u) << run.out;
  EXPECT_GE(Count(run.out, "\r    1 s  "), 1u) << run.out;
  EXPECT_GE(Count(run.out, " MiB\x1b[K"), 2u) << run.out;
  EXPECT_EQ(Count(run.out, "progress: "), 0u) << "plain lines on a terminal";
  const size_t reply = run.out.find("start reply: 320x240");
  ASSERT_NE(reply, std::string::npos) << run.out;
  EXPECT_LT(reply, run.out.find("\r    1 s  ")) << "the start reply waited for the end";
  EXPECT_NE(run.out.find("video: 75 pictures"), std::string::npos) << run.out;
}

// Ctrl+C ends the recording as its time would: the file is whole, the summary printed.
TEST_F(ConsoleToolTest, InterruptLeavesAWholeFile) {
  av_log_set_level(AV_LOG_ERROR);
  const testing::EncodedMedia enc = testing::EncodeTestMedia(50);
  if (enc.pictures.empty()) GTEST_SKIP() << "libx264 or the AAC encoder is not available";
  for (const char* ext : {"mkv", "ts"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const std::string out = dir.File(std::string("lesson.") + ext);
    PacedFeed feed{*this, enc};
    bool interrupted = false;
    const ToolRun run =
        RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "60", "--out",
                 QString::fromStdString(out)},
                [&](QProcess& p, const std::string& so_far) {
                  feed();
                  // The tool has all 50 pictures (2 s): its progress says so.
                  if (!interrupted && so_far.find(", 50 pictures,") != std::string::npos) {
                    interrupted = true;
                    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                  }
                });
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("video: 50 pictures"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stopped by Ctrl+C after "), std::string::npos) << run.out;
    const WholeFile whole = ProbeWhole(out);
    EXPECT_EQ(whole.warnings, "");
    EXPECT_GE(whole.seconds, 1.9) << "49 picture intervals of 40 ms";
    EXPECT_EQ(Probe(out), "h264 aac");
    status_.clear();
  }
}

// The PC ends the stream long before the time asked for: that is not a fine recording.
TEST_F(ConsoleToolTest, EarlyEndByThePcFailsTheRunWithItsReason) {
  av_log_set_level(AV_LOG_ERROR);
  const testing::EncodedMedia enc = testing::EncodeTestMedia(25);
  if (enc.pictures.empty()) GTEST_SKIP() << "libx264 or the AAC encoder is not available";
  TempDir dir;
  const std::string out = dir.File("lesson.mkv");
  PacedFeed feed{*this, enc};
  const QString port = Port();
  const ToolRun run = RunTool({"record", "127.0.0.1", "--port", port, "--seconds", "60", "--out",
                               QString::fromStdString(out)},
                              [&](QProcess&, const std::string& so_far) {
                                if (!link_) return;
                                feed();
                                // The tool has all 25 pictures: the PC goes away.
                                if (so_far.find(", 25 pictures,") != std::string::npos) {
                                  link_.reset();
                                }
                              });
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("127.0.0.1:" + port.toStdString() + " closed the connection after "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(" s of 60.0 s"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("video: 25 pictures"), std::string::npos) << run.out;
  EXPECT_EQ(ProbeWhole(out).warnings, "") << "what came is kept in a whole file";
}

// Mistakes found before anything is asked of the PC, and the plain answers.
TEST_F(ConsoleToolTest, UsageMistakesAndVersion) {
  TempDir dir;
  struct Case {
    QStringList args;
    int exit_code;
    std::string out;  // part of standard output
    std::string err;  // part of standard error
  };
  const QString port = Port();
  const Case cases[] = {
      {{"--version"}, 0, "kestova-console " + OwnVersion() + "\n", ""},
      {{"discover"}, 2, "", "sAsk in [onvif]"},
      {{"record", "127.0.0.1", "--port", port, "--seconds", "5", "--out",
        QString::fromStdString(dir.File("missing/lesson.mkv"))},
       2,
       "",
       "cannot write " + dir.File("missing/lesson.mkv")},
      {{"record", "127.0.0.1", "--port", port, "--seconds", "5", "--out",
        QString::fromStdString(dir.File("lesson.avi"))},
       2,
       "",
       "must end in .mkv or .ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("start reply"), std::string::npos) << "the PC was asked";
  }
  EXPECT_FALSE(Streaming()) << "no console started a stream";
}

TEST_F(ConsoleToolTest, FramingErrorFailsTheRun) {
  auto tick = [&](QProcess&, const std::string&) {
    if (!Streaming() || media_->video->Count() > 0) return;
    // Claims 40 payload bytes more than it carries: the next record lands inside it.
    auto r = testing::MakeRecord(kKindKeyFrame, 100, 1);
    le::Put32(r.data() + 4, 165);
    testing::AddRecord(*media_->video, r);
  };
  TempDir dir;
  const ToolRun run = RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "2", "--out",
                               QString::fromStdString(dir.File("x.mkv"))},
                              tick);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("framing error"), std::string::npos) << run.err;
}

TEST_F(ConsoleToolTest, NothingReceivedFailsTheRun) {
  TempDir dir;
  const ToolRun run = RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "0.5", "--out",
                               QString::fromStdString(dir.File("x.mkv"))});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("no media received"), std::string::npos) << run.err;
}

TEST_F(ConsoleToolTest, EchoAndRefusedConnection) {
  const ToolRun echo = RunTool({"echo", "127.0.0.1", "--port", Port()});
  EXPECT_EQ(echo.exit_code, 0) << echo.err;
  EXPECT_NE(echo.out.find("echo reply from 127.0.0.1"), std::string::npos) << echo.out;

  const uint16_t closed_port = link_->ListeningPort();
  link_.reset();  // nothing listens there now
  const ToolRun refused = RunTool({"echo", "127.0.0.1", "--port", QString::number(closed_port)});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("connection refused by 127.0.0.1:"), std::string::npos) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace kestova
