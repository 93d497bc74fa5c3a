// The general error report: an error that escapes an event handler (a settings file that
// cannot be written, an update answer that cannot be read) ends that handler and is shown
// to the user in a message box; the program goes on.
#pragma once

#include <functional>

class QWidget;

namespace kestova {

class Desktop;

// Runs handler; an exception that escapes it is shown in a message box owned by owner.
// Returns false when the handler ended by an error.
bool RunHandler(Desktop& desktop, QWidget* owner, const std::function<void()>& handler);

}  // namespace kestova
