# Video pipeline sources: target_sources(kestova_media PRIVATE ...)
target_sources(kestova_media PRIVATE pacing.cpp video_encoder.cpp screen_capture.cpp
  picture_converter.cpp)

# libyuv (Debian libyuv-dev) has no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(kestova_media SYSTEM PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(kestova_media PRIVATE ${LIBYUV_LIBRARY})
