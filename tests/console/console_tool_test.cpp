// kestova-console against the running link: real H.264 and AAC from libavcodec go out
// through the link, the tool records them, ffprobe reads the file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/live_session.h"
#include "console/command_protocol.h"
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

// Runs kestova-console while the main thread keeps serving the link and calls `tick`.
ToolRun RunTool(const QStringList& args, const std::function<void()>& tick = nullptr) {
  QProcess p;
  p.start(QString::fromStdString(BuiltProgram("kestova-console")), args);
  EXPECT_TRUE(p.waitForStarted(5000));
  WaitUntil(
      [&] {
        if (tick) tick();
        return p.state() == QProcess::NotRunning;
      },
      30s);
  p.waitForFinished(1000);
  return {p.exitCode(), p.readAllStandardOutput().toStdString(),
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
    media_->video.SetFrameRate(25);
  }
  void TearDown() override { link_.reset(); }
  QString Port() const { return QString::number(link_->ListeningPort()); }
  bool Streaming() const {
    return std::find(status_.begin(), status_.end(), kStatusStreaming) != status_.end();
  }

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
    const std::string out = dir.file(std::string("lesson.") + ext);
    const std::string raw = dir.file("lesson.h264");
    size_t next_video = 0;
    size_t next_audio = 0;
    std::chrono::steady_clock::time_point begun;
    // Paced like a live source once the tool has started the stream: 25 pictures and
    // 46.875 AAC frames per second.
    auto tick = [&] {
      if (!Streaming()) return;
      if (begun == std::chrono::steady_clock::time_point())
        begun = std::chrono::steady_clock::now();
      const double t =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
      while (next_video < enc.pictures.size() && static_cast<double>(next_video) < t * 25) {
        const auto& pic = enc.pictures[next_video++];
        const auto r = testing::Wrap(VideoKind(pic.data(), pic.size()), pic, MediaTimeStampNow());
        media_->video.Add(r.data(), r.size());
      }
      while (next_audio < enc.audio.size() && static_cast<double>(next_audio) < t * 46.875) {
        const auto r = testing::Wrap(kKindAudio, enc.audio[next_audio++], MediaTimeStampNow());
        media_->audio.Add(r.data(), r.size());
      }
    };
    const ToolRun run =
        RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "3", "--out",
                 QString::fromStdString(out), "--h264", QString::fromStdString(raw)},
                tick);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("video: 50 pictures, 5 key frames"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("framing errors: 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("station ID \"4711\""), std::string::npos) << run.out;
    EXPECT_EQ(Probe(out), "h264 aac");
    EXPECT_EQ(Probe(raw), "h264");
    status_.clear();
  }
}

TEST_F(ConsoleToolTest, FramingErrorFailsTheRun) {
  auto tick = [&] {
    if (!Streaming() || media_->video.Count() > 0) return;
    // Claims 40 payload bytes more than it carries: the next record lands inside it.
    auto r = testing::MakeRecord(kKindKeyFrame, 100, 1);
    le::Put32(r.data() + 4, 165);
    media_->video.Add(r.data(), r.size());
  };
  TempDir dir;
  const ToolRun run = RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "2", "--out",
                               QString::fromStdString(dir.file("x.mkv"))},
                              tick);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("framing error"), std::string::npos) << run.err;
}

TEST_F(ConsoleToolTest, NothingReceivedFailsTheRun) {
  TempDir dir;
  const ToolRun run = RunTool({"record", "127.0.0.1", "--port", Port(), "--seconds", "0.5", "--out",
                               QString::fromStdString(dir.file("x.mkv"))});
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
