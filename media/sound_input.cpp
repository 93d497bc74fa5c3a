#include "media/sound_input.h"

namespace kestova {

int PcmBytesPerSample(PcmType type) {
  return type == PcmType::kS16 ? 2 : 4;
}

const char* PcmTypeName(PcmType type) {
  switch (type) {
    case PcmType::kS16:
      return "s16";
    case PcmType::kS32:
      return "s32";
    case PcmType::kFloat32:
      break;
  }
  return "f32";
}

}  // namespace kestova
