#include "app/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/system.h"

namespace kestova {

bool InstallQtTexts(QCoreApplication& app, QTranslator& translator) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                QString::fromStdString(ExecutableDir()) + "translations"}) {
    if (translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
      return app.installTranslator(&translator);
    }
  }
  return false;
}

}  // namespace kestova
