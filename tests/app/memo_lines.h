// The lines of a window's text box, as the tests read the status log and the red box.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>

namespace kestova::testing {

inline QStringList MemoLines(const QPlainTextEdit* memo) {
  QStringList lines;
  for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) {
    lines << b.text();
  }
  return lines;
}

}  // namespace kestova::testing
