#include <QApplication>

#include "app/main_window.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kestova::SetMainThread();
  kestova::Tfrmmain w;
  w.show();
  return QApplication::exec();
}
