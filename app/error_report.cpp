#include "app/error_report.h"

#include <exception>

#include "app/desktop.h"
#include "platform/ini.h"
#include "platform/log.h"

namespace kestova {

bool RunHandler(Desktop& desktop, QWidget* owner, const std::function<void()>& handler,
                QString* error) {
  QString text;
  QString status;
  try {
    handler();
    return true;
  } catch (const ini::WriteError& e) {
    text = QString::fromUtf8(e.what());
    status = QStringLiteral("无法写入 ") + QString::fromStdString(e.Path());
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
    status = QStringLiteral("意外的错误（原文见程序的错误输出）");
  } catch (...) {
    text = QStringLiteral("未知错误");
    status = text;
  }
  log::Write("error report", LogLevel::kError, text.toStdString());
  desktop.ShowMessage(owner, text, QMessageBox::Critical);
  if (error != nullptr) *error = status;
  return false;
}

}  // namespace kestova
