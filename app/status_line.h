// Text of one status log line:
//
//   "1     " "20/12/2026 19:40:31 UTC" " ---" "text"
//   number field (six characters: the number and five spaces, cut to six), the user's short
//   date, one space, the long time, one space, "---", the text.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace kestova {

// The user's short date, one space, the long time (the lab_info caption uses it too).
QString DateTimeText(const QDateTime& when, const QLocale& locale = QLocale::system());

QString StatusLine(int32_t number, const QDateTime& when, const QString& text,
                   const QLocale& locale = QLocale::system());

// The one line of the red box for a severe report.
QString SevereNotice(const QString& text);

}  // namespace kestova
