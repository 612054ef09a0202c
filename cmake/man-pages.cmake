# Man pages of the installed programs (TZ3_BUILD_MAN_PAGES, the dist preset), each written
# in packaging/linux/NAME.1.in (the options and commands as the program's --help gives
# them); scripts/package-check.sh checks that each renders its sections.
if(NOT TZ3_BUILD_MAN_PAGES OR CMAKE_CROSSCOMPILING)
  return()
endif()
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages "")

# tz3_written_man_page(name component): a page written in packaging/linux/NAME.1.in.
function(tz3_written_man_page name component)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${name}.1.in ${man_dir}/${name}.1 @ONLY)
  add_custom_command(OUTPUT ${man_dir}/${name}.1.gz
                     COMMAND gzip -9nkf ${man_dir}/${name}.1
                     DEPENDS ${man_dir}/${name}.1 VERBATIM)
  install(FILES ${man_dir}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(man_pages ${man_pages} ${man_dir}/${name}.1.gz PARENT_SCOPE)
endfunction()
tz3_written_man_page(vrdmon-cli tools)
tz3_written_man_page(tz3-grab tools)
if(TARGET tz3-view)
  tz3_written_man_page(tz3-view viewer)
endif()
if(TARGET vrdmon)
  tz3_written_man_page(vrdmon vrdmon)
endif()
if(TARGET tz3-usbip-camera)
  tz3_written_man_page(tz3-usbip-camera tools)
endif()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
