#include "app/error_report.h"

#include <exception>

#include "app/desktop.h"

namespace kestova {

bool RunHandler(Desktop& desktop, QWidget* owner, const std::function<void()>& handler) {
  QString text;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  desktop.ShowMessage(owner, text, QMessageBox::Critical);
  return false;
}

}  // namespace kestova
