// Fuzz target for the version order: the input is two version texts (UTF-8) split at the
// first line break. The order must be -1, 0 or 1, the reverse of the swapped comparison,
// 0 for a text against itself, and refused exactly when the part counts differ.
//
// Long run: as for update_answer_fuzzer, with --target version_fuzzer.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "update/update_answer.h"

namespace {

constexpr size_t kMaxInput = 4096;  // versions are short; a split is linear in the length

void Check(bool ok) {
  if (!ok) std::abort();
}

// The order, or nothing when the comparison refused the pair.
std::optional<int> Order(const QString& a, const QString& b) {
  try {
    return kestova::CompareVersion(a, b);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype cut = bytes.indexOf('\n');
  const QString a = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
  const QString b = cut < 0 ? QString() : QString::fromUtf8(bytes.mid(cut + 1));

  const std::optional<int> ab = Order(a, b);
  const std::optional<int> ba = Order(b, a);
  Check(ab.has_value() == (a.count(QLatin1Char('.')) == b.count(QLatin1Char('.'))));
  Check(ab.has_value() == ba.has_value());
  if (ab) {
    Check(*ab >= -1 && *ab <= 1);
    Check(*ab == -*ba);
  }
  Check(Order(a, a) == 0);
  return 0;
}
