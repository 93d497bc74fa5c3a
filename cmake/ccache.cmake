# Compiles through ccache when it is there: a fresh clone or a new build folder of the same
# sources (CI, ./test's four builds) then takes its objects from the cache outside the tree.
# The sloppiness lets the test binaries' precompiled header be cached, and sources checked
# out moments before the build count as unchanged; paths count from the source folder, so a
# clone elsewhere hits too, but for the tests compiled with their folder's name (its debug
# information then names the first clone's folder).
option(KESTOVA_CCACHE "Compile through ccache when it is installed" ON)
if(KESTOVA_CCACHE)
  find_program(KESTOVA_CCACHE_PROGRAM ccache)
  if(KESTOVA_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${KESTOVA_CCACHE_PROGRAM})
  endif()
endif()
