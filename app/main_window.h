// Main window (Tfrmmain). Placeholder until the foundation lands.
#pragma once

#include <QMainWindow>

namespace kestova {

class Tfrmmain final : public QMainWindow {
  Q_OBJECT
 public:
  explicit Tfrmmain(QWidget* parent = nullptr);
};

}  // namespace kestova
