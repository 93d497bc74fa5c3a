# The Windows build (scripts/windows-build.sh): everything from the static libraries of
# scripts/windows-deps.sh, so the executable needs nothing but Windows' own DLLs.
if(NOT WIN32)
  return()
endif()

# libstdc++, libgcc and winpthread go into the executable too; a release is stripped.
add_link_options(-static $<$<CONFIG:Release>:-s>)

# FFmpeg's static libraries need what their pkg-config files list as private (x264, the
# Windows libraries of gdigrab and dshow).
set_property(TARGET PkgConfig::FFMPEG APPEND PROPERTY INTERFACE_LINK_DIRECTORIES
  ${FFMPEG_STATIC_LIBRARY_DIRS})
set_property(TARGET PkgConfig::FFMPEG APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ${FFMPEG_STATIC_LIBRARIES})

# kestova_windows_icon(TARGET SVG): the executable's icon, drawn from the SVG at build time in
# the sizes Explorer and the title bar ask for. IDI_ICON1 is the name Qt gives windows
# that set no icon of their own.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
function(kestova_windows_icon target svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_icon)
  set(pngs)
  set(commands)
  foreach(size 16 24 32 48 64 256)
    list(APPEND pngs ${dir}/${size}.png)
    list(APPEND commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${size}.png
      ${svg})
  endforeach()
  add_custom_command(OUTPUT ${dir}/${target}.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${commands}
    COMMAND ${IMAGEMAGICK_CONVERT} ${pngs} ${dir}/${target}.ico
    DEPENDS ${svg} VERBATIM)
  file(WRITE ${dir}/${target}_icon.rc.in "IDI_ICON1 ICON \"${dir}/${target}.ico\"\n")
  configure_file(${dir}/${target}_icon.rc.in ${dir}/${target}_icon.rc COPYONLY)
  # The target may live in another folder: a target of its own makes the icon first.
  add_custom_target(${target}_icon DEPENDS ${dir}/${target}.ico)
  add_dependencies(${target} ${target}_icon)
  target_sources(${target} PRIVATE ${dir}/${target}_icon.rc)
  set_source_files_properties(${dir}/${target}_icon.rc TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS ${dir}/${target}.ico)
endfunction()
