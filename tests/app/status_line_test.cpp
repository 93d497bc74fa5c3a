#include "app/status_line.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

const QDateTime kWhen(QDate(2024, 3, 5), QTime(14, 7, 9));

TEST(StatusLineTest, NumberFieldIsSixCharactersThenDateTimeAndText) {
  const QLocale locale(QLocale::German, QLocale::Germany);
  const QString when = DateTimeText(kWhen, locale);
  struct Case {
    int32_t number;
    const char* field;
  };
  for (const Case& c : {Case{1, "1     "}, Case{99999, "99999 "}, Case{100000, "100000"},
                        Case{999999, "999999"}, Case{1000000, "100000"}}) {
    EXPECT_EQ(StatusLine(c.number, kWhen, QStringLiteral("abc"), locale),
              QString::fromLatin1(c.field) + when + QStringLiteral(" ---abc"))
        << c.number;
  }
  EXPECT_EQ(StatusLine(7, kWhen, QString(), locale), QStringLiteral("7     ") + when + " ---");
}

TEST(StatusLineTest, DateTimeIsShortDateSpaceLongTimeOfTheLocale) {
  for (const QLocale& locale :
       {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Chinese, QLocale::China),
        QLocale(QLocale::English, QLocale::UnitedStates)}) {
    EXPECT_EQ(DateTimeText(kWhen, locale), locale.toString(kWhen.date(), QLocale::ShortFormat) +
                                               " " +
                                               locale.toString(kWhen.time(), QLocale::LongFormat));
  }
  EXPECT_TRUE(DateTimeText(kWhen, QLocale(QLocale::German, QLocale::Germany))
                  .startsWith(QStringLiteral("05.03.24 14:07:09")));
}

TEST(StatusLineTest, SevereNoticeFramesTheTextWithOrdinarySpaces) {
  EXPECT_EQ(SevereNotice(QStringLiteral("x")), QStringLiteral("严重错误： x 请重启本软件"));
  EXPECT_EQ(SevereNotice(QString()), QStringLiteral("严重错误：  请重启本软件"));
}

}  // namespace
}  // namespace kestova
