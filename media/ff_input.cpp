#include "media/ff_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace kestova::ff {
namespace {

std::string Describe(const CaptureInput& input) {
  std::string text = input.format + " input \"" + input.url + "\"";
  for (const auto& [key, value] : input.options) text += " " + key + "=" + value;
  return text;
}

}  // namespace

InputContextPtr OpenCaptureInput(const CaptureInput& input, std::string* error,
                                 const AVIOInterruptCB* interrupt) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "cannot open " + Describe(input) + ": " + why;
    return InputContextPtr();
  };
  const AVInputFormat* ifmt = av_find_input_format(input.format.c_str());
  if (ifmt == nullptr) return fail("no such input format");

  AVDictionary* raw = nullptr;
  for (const auto& [key, value] : input.options) {
    if (av_dict_set(&raw, key.c_str(), value.c_str(), 0) < 0) {
      av_dict_free(&raw);
      return fail("out of memory");
    }
  }
  DictPtr options(raw);

  // avformat_open_input makes the context and frees it again when it fails; it leaves in
  // the dictionary the entries the device did not take.
  AVFormatContext* fmt = nullptr;
  if (interrupt != nullptr) {
    fmt = avformat_alloc_context();
    if (fmt == nullptr) return fail("out of memory");
    fmt->interrupt_callback = *interrupt;
  }
  raw = options.release();
  const int rc = avformat_open_input(&fmt, input.url.c_str(), ifmt, &raw);
  options.reset(raw);
  if (rc != 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return fail(text);
  }
  InputContextPtr opened(fmt);
  if (const AVDictionaryEntry* left =
          av_dict_get(options.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX);
      left != nullptr) {
    return fail(std::string("the device does not know the option ") + left->key);
  }
  return opened;
}

}  // namespace kestova::ff
