// The settings page's check box "登录后自动启动" (object name cb_autostart): ticked while the
// program starts at login (platform/autostart.h). A click writes or removes the start at login
// for this executable; a failure goes to the general error report and the box then shows the
// state that holds. The box reads the state again each time its page is shown.
#pragma once

class QCheckBox;
class QLayout;
class QWidget;

namespace kestova {

class Desktop;

// Builds the box on page, appends it to layout and wires it; errors are reported over owner.
QCheckBox* AddAutostartBox(QWidget* page, QLayout* layout, Desktop& desktop, QWidget* owner);

}  // namespace kestova
