// Test scene for the benchmarks: fills the screen and redraws at the display's rate with
// a slide-like area whose text changes every few seconds, a video-like moving area, and
// the time code of the moment each picture is drawn.
//
//   bench-scene [--flash | --still]
//
// With --still, the slide and the moving area stand still (a lesson's slide); only the time
// code changes with each paint.
//
// With --flash, every 2 s the screen turns white for 300 ms and in the same paint a 1 kHz
// burst of 200 ms is written to the sound server (pacat --latency-msec=10, the default
// sink), for the lip-sync measurement. Between bursts nothing is written: the stream runs
// dry, which the server plays as silence, so a burst is not queued behind older samples.
// Each event's wall-clock millisecond (the time code's clock) goes to stdout as
// "flash <ms>".
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/live/timecode.h"

namespace {

constexpr qint64 kFlashEveryMs = 2000;
constexpr qint64 kFlashMs = 300;

class Scene final : public QWidget {
 public:
  Scene(bool flash, bool still) : flash_(flash), still_(still) {
    if (flash_) {
      pacat_.start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=48000",
                             "--channels=2", "--latency-msec=10", "--client-name=bench-flash"});
      pacat_.waitForStarted(3000);
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::BlankCursor);
    clock_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { repaint(); });
    timer_.start(16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width(), h = height();
    const qint64 t = still_ ? 0 : clock_.elapsed();
    if (flash_ && t >= 1000 && (t - 1000) % kFlashEveryMs < kFlashMs) {
      const qint64 event = (t - 1000) / kFlashEveryMs;
      if (event != last_event_) {
        last_event_ = event;
        Beep();
      }
      p.fillRect(rect(), Qt::white);
      DrawTimeCode(p, w, h);
      return;
    }
    p.fillRect(rect(), QColor(235, 235, 228));

    // Slide: a title and bullet lines that change every 4 s.
    const int slide = static_cast<int>(t / 4000);
    QFont title = font();
    title.setPixelSize(h / 18);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(20, 40, 110));
    p.drawText(QRect(w / 20, h / 8, w * 9 / 20, h / 10), Qt::AlignLeft,
               QStringLiteral("第%1课  Lesson %1").arg(slide + 1));
    QFont body = font();
    body.setPixelSize(h / 32);
    p.setFont(body);
    p.setPen(Qt::black);
    for (int i = 0; i < 8; ++i) {
      p.drawText(QRect(w / 20, h / 4 + i * h / 14, w * 9 / 20, h / 15), Qt::AlignLeft,
                 QStringLiteral("• 要点 %1.%2: the quick brown fox jumps over %3")
                     .arg(slide + 1)
                     .arg(i + 1)
                     .arg((slide * 7 + i * 13) % 97));
    }

    // Video-like area: moving gradient bands and a bouncing ball.
    const QRect video(w / 2 + w / 40, h / 8, w * 9 / 20, h * 3 / 5);
    const double phase = static_cast<double>(t) / 1000.0;
    for (int x = 0; x < video.width(); x += 8) {
      const int c = static_cast<int>(127 + 120 * std::sin(phase * 3 + x / 37.0));
      p.fillRect(video.x() + x, video.y(), 8, video.height(), QColor(c, 255 - c, (c * 3) % 255));
    }
    const int bx = video.x() +
                   static_cast<int>((0.5 + 0.45 * std::sin(phase * 2.1)) * (video.width() - h / 8));
    const int by = video.y() + static_cast<int>((0.5 + 0.45 * std::cos(phase * 1.7)) *
                                                (video.height() - h / 8));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(bx, by, h / 8, h / 8);

    // Time code last, so it carries the moment the picture was finished.
    DrawTimeCode(p, w, h);
  }

 private:
  static void DrawTimeCode(QPainter& p, int w, int h) {
    const auto cells = kestova::bench::EncodeTimeCode(kestova::bench::WallClockMs());
    for (int i = 0; i < kestova::bench::kTimeCodeCells; ++i) {
      const auto r = kestova::bench::TimeCodeCell(i);
      const QRectF cell(r.x0 * w, r.y0 * h, (r.x1 - r.x0) * w, (r.y1 - r.y0) * h);
      p.fillRect(cell, cells[static_cast<size_t>(i)] ? Qt::white : Qt::black);
    }
  }

  void Beep() {
    constexpr int kRate = 48000, kSamples = kRate / 5;
    std::vector<int16_t> pcm(2 * kSamples);
    for (int i = 0; i < kSamples; ++i) {
      const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / kRate));
      pcm[2 * static_cast<size_t>(i)] = v;
      pcm[2 * static_cast<size_t>(i) + 1] = v;
    }
    // The event's moment, on the time code's clock, for the lip-sync test.
    std::printf("flash %lld\n", static_cast<long long>(kestova::bench::WallClockMs()));
    std::fflush(stdout);
    pacat_.write(reinterpret_cast<const char*>(pcm.data()),
                 static_cast<qint64>(pcm.size() * sizeof(int16_t)));
    pacat_.waitForBytesWritten(5);  // now, not when the event loop next runs
  }

  const bool flash_;
  const bool still_;
  QProcess pacat_;
  qint64 last_event_ = -1;
  QTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Scene scene(QApplication::arguments().contains("--flash"),
              QApplication::arguments().contains("--still"));
  scene.setGeometry(QGuiApplication::primaryScreen()->geometry());
  scene.setWindowFlag(Qt::FramelessWindowHint);
  scene.showFullScreen();
  return QApplication::exec();
}
