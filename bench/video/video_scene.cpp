// A moving test scene for screen capture: a full-screen window repainted 30 times a
// second, like a lesson's slides with an animation on them: a shifting gradient, lines
// of text scrolling upwards and a box moving across. Runs until killed, or for
// --seconds N.
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace {

class Scene final : public QWidget {
 public:
  Scene() {
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
      ++tick_;
      update();
    });
    timer_.start(33);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width(), h = height();
    QLinearGradient g(0, 0, w, h);
    const int shift = tick_ % 256;
    g.setColorAt(0, QColor(20 + shift / 4, 40, 90));
    g.setColorAt(1, QColor(200, 120 + shift / 3, 60));
    p.fillRect(rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(h / 30);
    p.setFont(f);
    const int line = h / 22;
    const int scroll = (tick_ * 3) % line;
    for (int i = 0; i < 24; ++i) {
      p.drawText(w / 12, i * line - scroll + line,
                 QStringLiteral("Lesson line %1: the quick brown fox jumps over the lazy dog %2")
                     .arg(i + tick_ * 3 / line)
                     .arg(tick_));
    }
    const int bx = (tick_ * 12) % (w > 200 ? w - 200 : 1);
    const int by = h / 2 + static_cast<int>((tick_ * 7) % (h / 3)) - h / 6;
    p.fillRect(bx, by, 200, 150, QColor(255, 255 - shift, shift));
  }

 private:
  QTimer timer_;
  int tick_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  Scene scene;
  scene.showFullScreen();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      QTimer::singleShot(std::atoi(argv[i + 1]) * 1000, &app, &QApplication::quit);
    }
  }
  return app.exec();
}
