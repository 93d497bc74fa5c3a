#include "platform/display.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace kestova {
namespace {

int Physical(int logical, qreal ratio) {
  return static_cast<int>(std::lround(logical * ratio));
}

}  // namespace

DisplaySize PrimaryDisplaySize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect g = screen->geometry();
  const qreal ratio = screen->devicePixelRatio();
  return {Physical(g.width(), ratio), Physical(g.height(), ratio)};
}

std::vector<Monitor> Monitors() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  std::vector<Monitor> list;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    // Qt scales a screen's size but keeps its top-left corner in device pixels, so that
    // screens of different scale still tile the desktop: only the size is multiplied.
    list.push_back({screen->name().toStdString(),
                    {g.x(), g.y(), Physical(g.width(), ratio), Physical(g.height(), ratio)},
                    screen == primary});
  }
  return list;
}

}  // namespace kestova
