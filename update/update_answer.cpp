#include "update/update_answer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <stdexcept>

namespace kestova {

std::optional<UpdateAnswer> ParseUpdateAnswer(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue version = doc.object().value(QLatin1String("version"));
  const QJsonValue url = doc.object().value(QLatin1String("url"));
  if (!version.isString() || !url.isString()) return std::nullopt;
  return UpdateAnswer{version.toString(), url.toString()};
}

int CompareVersion(const QString& a, const QString& b) {
  const QStringList pa = a.split(QLatin1Char('.'));
  const QStringList pb = b.split(QLatin1Char('.'));
  if (pa.size() != pb.size()) {
    throw std::runtime_error("Uncomparable versions: number of dots differ!");
  }
  const auto part = [](const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : -1;
  };
  for (qsizetype i = 0; i < pa.size(); ++i) {
    const int x = part(pa[i]);
    const int y = part(pb[i]);
    if (y < x) return 1;
    if (y > x) return -1;
  }
  return 0;
}

}  // namespace kestova
