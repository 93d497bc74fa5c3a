// A sound input read through FFmpeg's capture inputs (dshow, pulse, lavfi for tests), and the
// choice of the sound input by name.
#pragma once

#include <memory>
#include <string>

#include "media/sound_input.h"
#include "platform/system.h"

namespace kestova {

// Decodes what the FFmpeg input gives into interleaved pieces, with capture times from the
// count of samples read (CaptureClock): the inputs' own stamps follow clocks of their own.
std::unique_ptr<SoundInput> MakeFfmpegSoundInput(CaptureInput device);

// The input a sound device name chooses ([CaptureAudio] Device=):
//   ""                    this platform's default (MakeDefaultSoundInput)
//   "recording"           the default recording device (MakeRecordingSoundInput)
//   "dshow" / "pulse"     FFmpeg's input of that name on the device of earlier versions
//                         ("audio=virtual-audio-capturer" / "@DEFAULT_MONITOR@")
//   "<format>:<name>"     FFmpeg's input <format> on <name>, e.g. "dshow:audio=Stereo Mix"
//   any other name        the DirectShow device of that name ("audio=<name>")
std::unique_ptr<SoundInput> MakeSoundInput(const std::string& device);

}  // namespace kestova
