// Qt's own texts (the buttons of message boxes and questions, the menus of text boxes) in
// Chinese, like every text of the window, whatever the system's language.
#pragma once

class QCoreApplication;
class QTranslator;

namespace kestova {

// Loads Qt's Simplified Chinese translation into translator (kept by the caller for the life
// of the program) and installs it: from Qt's own translations folder, else from a
// "translations" folder beside the executable (a copy deployed with its Qt). False when
// neither has it; Qt's English texts then stay.
bool InstallQtTexts(QCoreApplication& app, QTranslator& translator);

}  // namespace kestova
