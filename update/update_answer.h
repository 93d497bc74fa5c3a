// The update server's answer and the version order: pure functions over text, shared by
// the update check, its tests and the fuzz targets.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestova {

// The newest release as the update server names it.
struct UpdateAnswer {
  QString version;  // decimal parts joined by "."
  QString url;      // where its installer is
};

// body: the answer's bytes, UTF-8. A JSON object with the text members "version" and
// "url" (other members are ignored); nothing for anything else.
std::optional<UpdateAnswer> ParseUpdateAnswer(const QByteArray& body);

// -1 when b is the higher version, 1 when a is, 0 when equal. Parts compare as numbers,
// a part that is not a number counts as -1. Throws std::runtime_error
// "Uncomparable versions: number of dots differ!" when the part counts differ.
int CompareVersion(const QString& a, const QString& b);

}  // namespace kestova
