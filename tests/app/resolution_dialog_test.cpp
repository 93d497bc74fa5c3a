#include "app/resolution_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/desktop.h"

namespace kestova {
namespace {

// Runs a closing action on the dialog once its modal loop runs.
void WhenModal(const std::function<void(QWidget&)>& act) {
  QTimer::singleShot(0, [act] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    act(*dialog);
  });
}

TEST(ResolutionDialogTest, OffersBothChoicesWith1080pSelected) {
  ResolutionDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("选择视频分辨率"));
  EXPECT_EQ(dialog.size(), QSize(335, 186));
  auto* r1 = dialog.findChild<QRadioButton*>(QStringLiteral("r1"));
  auto* r2 = dialog.findChild<QRadioButton*>(QStringLiteral("r2"));
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("Button1"));
  ASSERT_TRUE(r1 && r2 && ok);
  EXPECT_EQ(r1->text(), QStringLiteral("720p 100万像素 1280x720"));
  EXPECT_EQ(r2->text(), QStringLiteral("1080p 200万像素 1920x1080"));
  EXPECT_FALSE(r1->isChecked());
  EXPECT_TRUE(r2->isChecked());
  EXPECT_TRUE(ok->isDefault());
}

TEST(ResolutionDialogTest, EveryWayOfClosingKeepsTheSelection) {
  struct Case {
    const char* name;
    bool pick_720p;
    std::function<void(QWidget&)> close;
    bool expect_1080p;
  };
  const auto close_button = [](QWidget& d) { d.close(); };  // what the title bar's button does
  const auto ok_button = [](QWidget& d) {
    d.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
  };
  const auto enter_key = [](QWidget& d) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &press);
  };
  const Case cases[] = {
      {"close button, untouched", false, close_button, true},
      {"close button, 720p picked", true, close_button, false},
      {"OK button, 720p picked", true, ok_button, false},
      {"Enter, untouched", false, enter_key, true},
  };
  for (const Case& c : cases) {
    SystemDesktop desktop;
    WhenModal([&c](QWidget& d) {
      if (c.pick_720p) d.findChild<QRadioButton*>(QStringLiteral("r1"))->setChecked(true);
      c.close(d);
    });
    const ResolutionAnswer answer = desktop.ChooseResolution(nullptr);
    EXPECT_EQ(answer.is_1080p, c.expect_1080p) << c.name;
    EXPECT_FALSE(answer.by_itself) << c.name;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
  }
}

TEST(ResolutionDialogTest, UnansweredItTakesItsOkButtonByItself) {
  for (const bool pick_720p : {false, true}) {
    ResolutionDialog dialog(nullptr, std::chrono::milliseconds(300));
    if (pick_720p) dialog.findChild<QRadioButton*>(QStringLiteral("r1"))->setChecked(true);
    dialog.exec();
    EXPECT_TRUE(dialog.AnsweredByItself());
    EXPECT_EQ(dialog.Is1080pSelected(), !pick_720p) << "the selection is kept";
  }
  ResolutionDialog counting;
  EXPECT_EQ(counting.findChild<QPushButton*>(QStringLiteral("Button1"))->text(),
            QStringLiteral("确定 (15)"));
}

}  // namespace
}  // namespace kestova
