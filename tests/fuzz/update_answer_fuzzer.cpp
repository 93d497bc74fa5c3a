// Fuzz target for the update server's answer: arbitrary bytes as the body, one parse.
// An answer that parses must keep its two texts when written out and parsed again, and
// its version must compare equal to itself or be refused for its parts.
//
// Short runs are part of ./test. A long run (clang, libFuzzer):
//   cmake --preset fuzz && cmake --build --preset fuzz --target update_answer_fuzzer
//   mkdir -p /tmp/answer-corpus
//   build-fuzz/tests/fuzz/update_answer_fuzzer -max_total_time=600 -timeout=5
//     /tmp/answer-corpus tests/fuzz/corpus/update_answer_fuzzer
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "update/update_answer.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;  // the answer itself may be 1 MiB; parsing is linear

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<kestova::UpdateAnswer> answer = kestova::ParseUpdateAnswer(body);
  if (!answer) return 0;

  QJsonObject again;
  again.insert(QStringLiteral("version"), answer->version);
  again.insert(QStringLiteral("url"), answer->url);
  const std::optional<kestova::UpdateAnswer> back =
      kestova::ParseUpdateAnswer(QJsonDocument(again).toJson(QJsonDocument::Compact));
  Check(back.has_value());
  Check(back->version == answer->version && back->url == answer->url);
  try {
    Check(kestova::CompareVersion(answer->version, answer->version) == 0);
  } catch (const std::runtime_error&) {
    std::abort();  // the same text always has as many parts as itself
  }
  return 0;
}
