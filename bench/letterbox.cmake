# Letterbox pad against stretch at the H.264 encoder (never run by ./test).
add_executable(kestova-letterbox-bench letterbox/letterbox_bench.cpp)
target_link_libraries(kestova-letterbox-bench PRIVATE kestova_media kestova_warnings)
set_target_properties(kestova-letterbox-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${PROJECT_BINARY_DIR})
