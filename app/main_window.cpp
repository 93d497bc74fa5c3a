#include "app/main_window.h"

namespace kestova {
Tfrmmain::Tfrmmain(QWidget* parent) : QMainWindow(parent) {}
}  // namespace kestova
