# Audio path figures: bench/audio/run.sh BUILD_DIR
add_executable(kestova_bench_audio audio/audio_bench.cpp)
target_link_libraries(kestova_bench_audio PRIVATE kestova_media kestova_warnings)
