#include "app/qt_texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

namespace kestova {
namespace {

TEST(QtTextsTest, QtsOwnButtonsSpeakChinese) {
  QTranslator translator;
  ASSERT_TRUE(InstallQtTexts(*QCoreApplication::instance(), translator))
      << "Qt's translations (qt6-translations-l10n) are missing";
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace kestova
