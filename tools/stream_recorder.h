// Writes a received stream into a Matroska (.mkv) or MPEG-TS (.ts) file through
// libavformat: the H.264 pictures as they came (Annex B, parameter sets in-band) and the
// AAC frames (ADTS in MPEG-TS; raw with an AudioSpecificConfig in Matroska).
//
// The file's header needs to know its streams, so media is held back until the first
// key frame has arrived and then either the first audio packet or two seconds of stream
// time; whatever precedes the first key frame is not written (it cannot be decoded).
// Times are the packets' own time stamps, in milliseconds from the first key frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;

namespace kestova::console_tool {

class StreamRecorder {
 public:
  StreamRecorder();
  ~StreamRecorder();  // closes the file as Close does
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  // Creates the file at once, so that a path that cannot be written is found before any
  // stream is asked for. Empty on success, else a one-line error. The container follows
  // the extension.
  std::string Open(const std::string& path);
  // The pictures' size, from the start reply; needed before the first key frame is written.
  void SetPictureSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  // One whole media message (header included). Empty on success.
  std::string Write(const uint8_t* message, size_t size);
  // Writes what is held back and the trailer, so the file is whole. A file that never got
  // a key frame holds nothing that could be played and is removed. Empty on success.
  std::string Close();

  size_t WrittenPackets() const { return written_; }

 private:
  std::string Begin();  // the streams from what is held back, the header, then the held media
  std::string AddVideoStream();
  std::string AddAudioStream();  // none when no sound is held back
  std::string Mux(const std::vector<uint8_t>& message);

  struct OutputDeleter {
    void operator()(AVFormatContext* c) const;
  };
  std::unique_ptr<AVFormatContext, OutputDeleter> out_;
  std::string path_;
  bool matroska_ = false;
  int width_ = 0;
  int height_ = 0;
  bool started_ = false;  // header written
  std::vector<std::vector<uint8_t>> held_;
  bool have_key_ = false;
  bool have_audio_ = false;
  int64_t base_stamp_ = 0;  // microseconds, the first key frame's
  int64_t last_pts_[2] = {-1, -1};
  int video_index_ = -1;
  int audio_index_ = -1;
  size_t written_ = 0;
};

}  // namespace kestova::console_tool
