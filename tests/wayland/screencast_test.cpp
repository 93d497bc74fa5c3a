// The Wayland screen source against a real desktop: headless sway, the ScreenCast portal with
// its wlroots backend, PipeWire and WirePlumber, made by harness/wayland_host.sh, which also
// draws a known scene (colour bands, a clock in the top row) and logs each call of the
// portal's monitor chooser.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/picture_repeater.h"
#include "platform/screencast.h"
#include "tests/support/test_support.h"
#include "tests/wayland/wayland_host.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

using testing::ChooserCalls;
using testing::Env;

// While alive, the file exists.
class FlagFile {
 public:
  explicit FlagFile(std::string path) : path_(std::move(path)) { testing::WriteFile(path_, ""); }
  ~FlagFile() { std::remove(path_.c_str()); }
  FlagFile(const FlagFile&) = delete;
  FlagFile& operator=(const FlagFile&) = delete;

 private:
  std::string path_;
};

// Pictures from the stream's thread, and the end reason, for the test thread.
class Collector {
 public:
  void Picture(std::shared_ptr<const ScreenPicture> p) {
    {
      std::lock_guard g(lock_);
      latest_ = std::move(p);
      ++count_;
    }
    changed_.notify_all();
  }
  void End(const std::string& reason) {
    {
      std::lock_guard g(lock_);
      end_ = reason;
    }
    changed_.notify_all();
  }
  // The first picture that arrives after the call, or nullptr after timeout.
  std::shared_ptr<const ScreenPicture> NextPicture(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock g(lock_);
    const auto seen = count_;
    changed_.wait_for(g, timeout, [&] { return count_ > seen; });
    return count_ > seen ? latest_ : nullptr;
  }
  std::string WaitEnd(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock g(lock_);
    changed_.wait_for(g, timeout, [&] { return !end_.empty(); });
    return end_;
  }
  long Count() {
    std::lock_guard g(lock_);
    return count_;
  }

  PipeWireScreenStream::PictureCallback PictureSink() {
    return [this](std::shared_ptr<const ScreenPicture> p) { Picture(std::move(p)); };
  }
  PipeWireScreenStream::EndCallback EndSink() {
    return [this](const std::string& r) { End(r); };
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<const ScreenPicture> latest_;
  long count_ = 0;
  std::string end_;
};

// The compositor's own picture of the output, as RGB bytes.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Screenshot TakeScreenshot() {
  Screenshot s;
  const std::string path = Env("KESTOVA_WAYLAND_WORK") + "/shot.ppm";
  QProcess grim;
  grim.start("grim", {"-t", "ppm", "-o", "HEADLESS-1", QString::fromStdString(path)});
  if (!grim.waitForFinished(30000) || grim.exitCode() != 0) return s;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> s.width >> s.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return Screenshot{};
  s.rgb.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3);
  in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
  return s;
}

// PSNR in dB of a captured picture against the screenshot, from row first_row on (the clock
// in the top row moves between the two).
double Psnr(const ScreenPicture& p, const Screenshot& s, int first_row) {
  const bool bgr = p.format == PixelFormat::kBGRx || p.format == PixelFormat::kBGRA;
  double sum = 0;
  size_t n = 0;
  for (int y = first_row; y < p.height; ++y) {
    const uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(p.stride);
    const uint8_t* ref = s.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(s.width) * 3;
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = row + 4 * x;
      const uint8_t rgb[3] = {bgr ? px[2] : px[0], px[1], bgr ? px[0] : px[2]};
      for (int c = 0; c < 3; ++c) {
        const double d = double(rgb[c]) - double(ref[3 * x + c]);
        sum += d * d;
        ++n;
      }
    }
  }
  const double mse = sum / double(n);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class WaylandScreenCast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KESTOVA_WAYLAND_CHOOSER_LOG").empty())
      GTEST_SKIP() << "needs the Wayland test host (tests/harness/wayland_host.sh)";
  }

  // A session with the token of the first test that got one (the portal stores them per
  // application, across sessions).
  static std::unique_ptr<PortalScreenCast> OpenSession(const QString& token = {}) {
    QString error;
    auto cast = PortalScreenCast::Open({token}, error);
    EXPECT_NE(cast, nullptr) << error.toStdString();
    if (cast && !cast->RestoreToken().isEmpty()) stored_token_ = cast->RestoreToken();
    return cast;
  }

  // Starts stream on the session's monitor.
  static ::testing::AssertionResult StartStream(PipeWireScreenStream& stream,
                                                const PortalScreenCast& cast,
                                                PipeWireScreenStream::PictureCallback on_picture,
                                                PipeWireScreenStream::EndCallback on_end) {
    std::string error;
    if (stream.Start(cast.PipeWireFd(), cast.NodeId(), cast.Width(), cast.Height(),
                     std::move(on_picture), std::move(on_end), error))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
  }

  static QString stored_token_;
};
QString WaylandScreenCast::stored_token_;

TEST_F(WaylandScreenCast, FirstStartAsksForTheMonitorAndKeepsAToken) {
  const int before = ChooserCalls();
  auto cast = OpenSession();
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(ChooserCalls(), before + 1) << "the user is asked once";
  EXPECT_NE(cast->NodeId(), 0u);
  EXPECT_EQ(cast->Width(), 1920);
  EXPECT_EQ(cast->Height(), 1080);
  EXPECT_GE(cast->PipeWireFd(), 0);
  EXPECT_FALSE(cast->RestoreToken().isEmpty()) << "persist_mode 2 gives a restore token";
}

TEST_F(WaylandScreenCast, LaterStartsWithTheStoredTokenDoNotAsk) {
  if (stored_token_.isEmpty()) OpenSession();
  ASSERT_FALSE(stored_token_.isEmpty());
  const int before = ChooserCalls();
  for (int start = 0; start < 2; ++start) {
    // The portal may hand out a new token each time; the newest one is the one to keep.
    auto cast = OpenSession(stored_token_);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->Width(), 1920);
    EXPECT_FALSE(cast->RestoreToken().isEmpty());
  }
  EXPECT_EQ(ChooserCalls(), before) << "a stored token skips the question";
}

TEST_F(WaylandScreenCast, PicturesShowTheScreenAtItsSize) {
  auto cast = OpenSession(stored_token_);
  ASSERT_NE(cast, nullptr);
  Collector got;
  PipeWireScreenStream stream;
  ASSERT_TRUE(StartStream(stream, *cast, got.PictureSink(), got.EndSink()));
  auto first = got.NextPicture();
  ASSERT_NE(first, nullptr) << "no picture within 20 s";
  EXPECT_EQ(first->width, 1920);
  EXPECT_EQ(first->height, 1080);
  EXPECT_TRUE(first->format == PixelFormat::kBGRx || first->format == PixelFormat::kBGRA)
      << PixelFormatName(first->format);
  EXPECT_GE(first->stride, 1920 * 4);
  EXPECT_EQ(first->pixels.size(), size_t(first->stride) * 1080);
  const auto age = std::chrono::steady_clock::now() - first->captured;
  EXPECT_GE(age, 0s);
  EXPECT_LT(age, 20s) << "capture time on the steady clock";

  // The clock keeps the screen changing; a picture made after the screenshot shows the same
  // bands (the top 40 rows, with the clock, are left out).
  const Screenshot shot = TakeScreenshot();
  ASSERT_EQ(shot.width, 1920) << "grim gave no screenshot";
  double best = 0;
  for (int i = 0; i < 10 && best < 40; ++i) {
    auto p = got.NextPicture();
    ASSERT_NE(p, nullptr);
    best = std::max(best, Psnr(*p, shot, 40));
  }
  EXPECT_GE(best, 40.0) << "the pictures do not show the screen";
  const Screenshot black{1920, 1080, std::vector<uint8_t>(1920 * 1080 * 3, 0)};
  EXPECT_LT(Psnr(*first, black, 40), 20.0) << "the measure tells a picture from black";
  stream.Stop();
  EXPECT_EQ(got.WaitEnd(0ms), "") << "Stop() is no end of the stream";
}

TEST_F(WaylandScreenCast, StillScreenStillGivesTheAskedRate) {
  auto cast = OpenSession(stored_token_);
  ASSERT_NE(cast, nullptr);
  constexpr int kRate = 25;
  PictureRepeater repeater(kRate);
  Collector got;
  PipeWireScreenStream stream;
  ASSERT_TRUE(StartStream(
      stream, *cast,
      // Pushed before counted: a picture counted before the still time below is then also
      // in the repeater already, so fresh outputs stay within sent + 1.
      [&](std::shared_ptr<const ScreenPicture> p) {
        repeater.Push(p);
        got.Picture(std::move(p));
      },
      got.EndSink()));
  ASSERT_NE(got.NextPicture(), nullptr);

  FlagFile still(Env("KESTOVA_WAYLAND_STILL"));
  // The clock may print once more after the flag; from the picture after that on the
  // screen is still.
  got.NextPicture(2s);
  const long sent_before = got.Count();
  long out = 0;
  long repeated = 0;
  std::shared_ptr<const ScreenPicture> last;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 5s) {
    auto o = repeater.Next();
    ASSERT_TRUE(o.has_value());
    ++out;
    if (o->picture == last) ++repeated;
    last = o->picture;
  }
  const long sent = got.Count() - sent_before;
  repeater.Close();
  stream.Stop();
  std::printf("still screen, 5 s: %ld pictures from the compositor, %ld out (%ld repeated)\n", sent,
              out, repeated);
  EXPECT_LE(sent, 5) << "the screen was not still; the test proves nothing";
  // The repeater hands out the slots missed by a late consumer, so only the last moments
  // before the end of the five seconds can be short.
  EXPECT_GE(out, 5 * kRate - kRate / 2);
  EXPECT_LE(out, 5 * kRate + 1);
  EXPECT_GE(repeated, out - sent - 1);
}

TEST_F(WaylandScreenCast, StreamEndsWhenTheSessionCloses) {
  auto cast = OpenSession(stored_token_);
  ASSERT_NE(cast, nullptr);
  Collector got;
  PipeWireScreenStream stream;
  ASSERT_TRUE(StartStream(stream, *cast, got.PictureSink(), got.EndSink()));
  ASSERT_NE(got.NextPicture(), nullptr);
  cast.reset();
  const std::string reason = got.WaitEnd();
  EXPECT_NE(reason, "") << "no end reported within 20 s";
  std::printf("end reason: %s\n", reason.c_str());
}

TEST_F(WaylandScreenCast, DeclinedQuestionSaysSoInPlainWords) {
  FlagFile decline(Env("KESTOVA_WAYLAND_DECLINE"));
  QString error;
  auto cast = PortalScreenCast::Open({}, error);
  EXPECT_EQ(cast, nullptr);
  std::printf("declined: %s\n", error.toStdString().c_str());
  EXPECT_TRUE(error.contains(QStringLiteral("拒绝了屏幕共享")) ||
              error.contains(QStringLiteral("无法共享屏幕")))
      << error.toStdString();
}

TEST_F(WaylandScreenCast, NoPortalOnTheBusSaysSoInPlainWords) {
  auto bus = QDBusConnection::connectToBus(QString::fromStdString(Env("KESTOVA_EMPTY_BUS")),
                                           "kestova-empty-bus");
  ASSERT_TRUE(bus.isConnected());
  QString error;
  auto cast = PortalScreenCast::Open({}, error, bus);
  EXPECT_EQ(cast, nullptr);
  EXPECT_TRUE(error.contains(QStringLiteral("没有屏幕共享门户"))) << error.toStdString();
}

TEST_F(WaylandScreenCast, NoSessionBusSaysSoInPlainWords) {
  auto bus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "kestova-no-bus");
  QString error;
  auto cast = PortalScreenCast::Open({}, error, bus);
  EXPECT_EQ(cast, nullptr);
  EXPECT_TRUE(error.contains(QStringLiteral("没有桌面会话总线"))) << error.toStdString();
}

}  // namespace
}  // namespace kestova
