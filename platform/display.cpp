#include "platform/display.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace kestova {

DisplaySize PrimaryDisplaySize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect g = screen->geometry();
  const qreal ratio = screen->devicePixelRatio();
  return {static_cast<int>(std::lround(g.width() * ratio)),
          static_cast<int>(std::lround(g.height() * ratio))};
}

}  // namespace kestova
