// Fuzz target for the settings file reader and writer over a file image. Input layout:
//
//   0    which section and key (from the ones the program uses)
//   1    which value is written
//   2..  the file image
//
// Besides "no fault", it checks what a user relies on: a read value is at most 2047
// characters; after a write the key reads back as written, a second identical write
// changes nothing, and a leading byte-order mark stays where it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini.h"

namespace {

using namespace kestova::ini;

void Check(bool ok) {
  if (!ok) std::abort();
}

size_t Chars(const std::string& s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

struct Name {
  const char* section;
  const char* key;
};
constexpr Name kNames[] = {
    {"onvif", "sID"},   {"onvif", "nFrameRate"}, {"onvif", "sAsk"}, {"CaptureAudio", "Audio"},
    {"Update", "Host"}, {"Update", "PublicKey"}, {"ONVIF", "SID"},  {"s", "k"},
};
constexpr const char* kValues[] = {"4711",   "0",   "-25", "0xFFFFFFFF",
                                   "WHO-IS", "a=b", "x y", "\xe4\xb8\xad"};
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Name& name = kNames[data[0] % std::size(kNames)];
  const std::string value = kValues[data[1] % std::size(kValues)];
  const std::string_view image(reinterpret_cast<const char*>(data) + 2, size - 2);

  const std::string read = ReadStringFromImage(image, name.section, name.key, "");
  Check(Chars(read) <= kMaxValueChars);
  int number = 0;
  (void)ParseInteger(read, number);

  const std::string written = WriteStringToImage(image, name.section, name.key, value);
  Check(ReadStringFromImage(written, name.section, name.key, "?") == value);
  Check(WriteStringToImage(written, name.section, name.key, value) == written);
  Check(written.starts_with(kBom) == image.starts_with(kBom));
  return 0;
}
