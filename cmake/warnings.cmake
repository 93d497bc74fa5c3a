# The project's warning flags, shared by the main build and the Windows check
# (tests/windows), so both hold the code to the same rules. Warnings become errors by CMake's
# own CMAKE_COMPILE_WARNING_AS_ERROR (the ci, asan, tsan and package presets, the Windows
# builds); `cmake --preset ci --compile-no-warning-as-error` configures a build without.
set(KESTOVA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wno-sign-conversion)

add_library(kestova_warnings INTERFACE)
target_compile_options(kestova_warnings INTERFACE ${KESTOVA_WARNING_FLAGS})
