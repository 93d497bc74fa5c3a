#include "app/status_line.h"

namespace kestova {

QString DateTimeText(const QDateTime& when, const QLocale& locale) {
  return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
         locale.toString(when.time(), QLocale::LongFormat);
}

QString StatusLine(int32_t number, const QDateTime& when, const QString& text,
                   const QLocale& locale) {
  const QString field = (QString::number(number) + QStringLiteral("     ")).left(6);
  return field + DateTimeText(when, locale) + QStringLiteral(" ---") + text;
}

QString SevereNotice(const QString& text) {
  return QStringLiteral("严重错误： ") + text + QStringLiteral(" 请重启本软件");
}

}  // namespace kestova
