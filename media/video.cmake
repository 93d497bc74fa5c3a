# Video pipeline sources: target_sources(kestova_media PRIVATE ...)
target_sources(kestova_media PRIVATE pacing.cpp video_encoder.cpp screen_capture.cpp
  ff_input.cpp)
