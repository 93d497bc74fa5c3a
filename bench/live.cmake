# Whole-program benchmark: the test scene and the receiver that reads its time code.
add_library(kestova_bench_timecode STATIC live/timecode.cpp)
target_include_directories(kestova_bench_timecode PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestova_bench_timecode PRIVATE kestova_warnings)

add_executable(bench-scene live/scene.cpp)
set_target_properties(bench-scene PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
target_link_libraries(bench-scene PRIVATE kestova_bench_timecode Qt6::Widgets kestova_warnings)

add_executable(bench-receiver live/receiver.cpp)
set_target_properties(bench-receiver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
target_link_libraries(bench-receiver PRIVATE kestova_bench_timecode kestova_console_client
  kestova_media kestova_warnings)

add_executable(bench-x264-floor live/x264_floor.cpp)
set_target_properties(bench-x264-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
target_link_libraries(bench-x264-floor PRIVATE kestova_media kestova_warnings)
