# Video pipeline benchmark (run by bench/video.sh, never by ./test) and the moving test
# scene it and the screen capture tests draw on their X server.
add_executable(kestova-video-scene video/video_scene.cpp)
target_link_libraries(kestova-video-scene PRIVATE Qt6::Widgets kestova_warnings)
set_target_properties(kestova-video-scene PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

add_executable(kestova-video-bench video/video_bench.cpp)
target_link_libraries(kestova-video-bench PRIVATE kestova_media kestova_warnings)
set_target_properties(kestova-video-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
