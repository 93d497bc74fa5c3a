# The project's warning flags, shared by the main build and the Windows check
# (tests/windows), so both hold the code to the same rules.
set(KESTOVA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wno-sign-conversion)

add_library(kestova_warnings INTERFACE)
target_compile_options(kestova_warnings INTERFACE ${KESTOVA_WARNING_FLAGS})
if(KESTOVA_WERROR)
  target_compile_options(kestova_warnings INTERFACE -Werror)
endif()
