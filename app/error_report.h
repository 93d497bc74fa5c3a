// The general error report: an error that escapes an event handler (a settings file that
// cannot be written, an update answer that cannot be read) ends that handler and is shown
// to the user in a message box; the program goes on.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace kestova {

class Desktop;

// Runs handler; an exception that escapes it is shown in a message box owned by owner, in its
// own words. Returns false when the handler ended by an error; then *error, when given, gets
// it in Chinese for the status log (the English original also goes to the program's log).
bool RunHandler(Desktop& desktop, QWidget* owner, const std::function<void()>& handler,
                QString* error = nullptr);

}  // namespace kestova
