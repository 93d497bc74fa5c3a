#include "app/error_report.h"

#include <exception>

#include "app/desktop.h"

namespace kestova {

bool RunHandler(Desktop& desktop, QWidget* owner, const std::function<void()>& handler,
                QString* error) {
  QString text;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("未知错误");
  }
  desktop.ShowMessage(owner, text, QMessageBox::Critical);
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace kestova
