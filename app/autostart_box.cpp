#include "app/autostart_box.h"

#include <QCheckBox>
#include <QEvent>
#include <QLayout>

#include "app/error_report.h"
#include "platform/autostart.h"
#include "platform/system.h"

namespace kestova {
namespace {

// Shows the start-at-login state on the box whenever the page is shown; the entry may have
// been changed outside the program (a desktop's session settings) since the last look.
class ShowRefresh final : public QObject {
 public:
  explicit ShowRefresh(QCheckBox* box) : QObject(box), box_(box) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) box_->setChecked(AutostartEnabled());
    return QObject::eventFilter(watched, event);
  }

 private:
  QCheckBox* box_;
};

}  // namespace

QCheckBox* AddAutostartBox(QWidget* page, QLayout* layout, Desktop& desktop, QWidget* owner) {
  auto* box = new QCheckBox(QStringLiteral("登录后自动启动"), page);
  box->setObjectName(QStringLiteral("cb_autostart"));
  layout->addWidget(box);
  // No look at start-up: the page is hidden then, and its show sets the state.
  page->installEventFilter(new ShowRefresh(box));
  QObject::connect(box, &QAbstractButton::clicked, box, [box, &desktop, owner] {
    // The package's program by its name on the PATH, so that the entry's TryExec finds it
    // gone once the package is removed; a hand-built copy by its full path.
    RunHandler(desktop, owner, [box] {
      SetAutostart(box->isChecked(),
                   KESTOVA_INSTALLED_LAYOUT != 0 ? std::string("kestova-live") : ExecutablePath());
    });
    box->setChecked(AutostartEnabled());
  });
  return box;
}

}  // namespace kestova
