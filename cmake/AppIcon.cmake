# The program's icon. packaging/linux/<id>.svg is its one source; the PNG sizes of the hicolor
# theme are rendered from it at build time with rsvg-convert (Debian's librsvg2-bin, installed by
# scripts/deps.sh), embedded into the program for its window icon and installed beside the SVG.

set(VANTORQ_ICON_SOURCE ${PROJECT_SOURCE_DIR}/packaging/linux/${VANTORQ_APP_ID}.svg)
set(VANTORQ_ICON_SIZES 16 22 24 32 48 64 128 256)

find_program(VANTORQ_RSVG_CONVERT rsvg-convert)
if(NOT VANTORQ_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: run scripts/deps.sh (package librsvg2-bin)")
endif()

# Renders the icon's sizes and embeds them into `target` as :/icons/app/<size>.png.
function(vantorq_add_app_icon target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/app_icon)
  set(pngs)
  foreach(size IN LISTS VANTORQ_ICON_SIZES)
    add_custom_command(
      OUTPUT ${dir}/${size}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VANTORQ_RSVG_CONVERT} --width ${size} --height ${size} --output ${dir}/${size}.png ${VANTORQ_ICON_SOURCE}
      DEPENDS ${VANTORQ_ICON_SOURCE}
      COMMENT "Rendering the ${size}x${size} program icon"
      VERBATIM)
    list(APPEND pngs ${dir}/${size}.png)
    if(NOT WIN32)
      install(FILES ${dir}/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME ${VANTORQ_APP_ID}.png)
    endif()
  endforeach()
  qt_add_resources(${target} vantorq_app_icon PREFIX /icons/app BASE ${dir} FILES ${pngs})
  if(NOT WIN32)
    install(FILES ${VANTORQ_ICON_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
endfunction()

# Windows: the rendered sizes packed into one .ico (icotool, Debian's icoutils), the icon of the
# executable (and of its Start-menu entry) through a resource script.
function(vantorq_add_windows_icon target)
  find_program(VANTORQ_ICOTOOL icotool REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/app_icon)
  set(pngs)
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND pngs ${dir}/${size}.png)
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/vantorq_toolkit.ico
    COMMAND ${VANTORQ_ICOTOOL} --create --output=${dir}/vantorq_toolkit.ico ${pngs}
    DEPENDS ${pngs}
    COMMENT "Packing the program icon for Windows"
    VERBATIM)
  file(WRITE ${dir}/vantorq_toolkit.rc "1 ICON \"${dir}/vantorq_toolkit.ico\"\n")
  set_source_files_properties(${dir}/vantorq_toolkit.rc PROPERTIES OBJECT_DEPENDS ${dir}/vantorq_toolkit.ico)
  target_sources(${target} PRIVATE ${dir}/vantorq_toolkit.rc)
endfunction()
