# Video pipeline benchmark (run by bench/video.sh, never by ./test); it draws bench-scene
# (bench/live.cmake) on its X server, as the screen capture tests do.

add_executable(kestova-video-bench video/video_bench.cpp)
target_link_libraries(kestova-video-bench PRIVATE kestova_media kestova_warnings)
set_target_properties(kestova-video-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# Conversion of one captured picture: libswscale against the libyuv converter.
add_executable(kestova-convert-bench video/convert_bench.cpp)
target_link_libraries(kestova-convert-bench PRIVATE kestova_media kestova_warnings)
set_target_properties(kestova-convert-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
