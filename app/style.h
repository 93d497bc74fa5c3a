// The program's dark look: Qt's Fusion style with a dark palette.
#pragma once

class QApplication;

namespace kestova {
// Returns false when the style is not available; the standard look then stays.
bool ApplyDarkStyle(QApplication& app);
}  // namespace kestova
