# vir05win.exe as a Windows program: a window program (no console of its own), with its icon,
# manifest and version made from packaging/. Included by app/CMakeLists.txt in a Windows build.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(VIR05_WIN_GEN ${CMAKE_CURRENT_BINARY_DIR}/windows)
file(MAKE_DIRECTORY ${VIR05_WIN_GEN})

set(VIR05_WIN_ICON ${VIR05_WIN_GEN}/vir05win.ico)
set(icon_pngs)
foreach(size 16 24 32 48 64 256)
  set(png ${VIR05_WIN_GEN}/vir05win-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
      ${PROJECT_SOURCE_DIR}/packaging/vir05win.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/vir05win.svg VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()
# The largest picture is kept as PNG inside the icon, as Windows expects of 256 pixels.
list(POP_BACK icon_pngs large_png)
add_custom_command(OUTPUT ${VIR05_WIN_ICON}
  COMMAND ${ICOTOOL} -c -o ${VIR05_WIN_ICON} ${icon_pngs} -r ${large_png}
  DEPENDS ${icon_pngs} ${large_png} VERBATIM)

set(VIR05_WIN_VERSION ${PROJECT_VERSION}.0)
string(REPLACE "." "," VIR05_WIN_VERSION_COMMAS ${VIR05_WIN_VERSION})
set(VIR05_WIN_MANIFEST ${VIR05_WIN_GEN}/vir05win.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vir05win.manifest.in ${VIR05_WIN_MANIFEST}
  @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vir05win.rc.in
  ${VIR05_WIN_GEN}/vir05win.rc @ONLY)
set_source_files_properties(${VIR05_WIN_GEN}/vir05win.rc PROPERTIES
  OBJECT_DEPENDS "${VIR05_WIN_ICON};${VIR05_WIN_MANIFEST}")
target_sources(vir05win PRIVATE ${VIR05_WIN_GEN}/vir05win.rc)
set_target_properties(vir05win PROPERTIES WIN32_EXECUTABLE ON)
