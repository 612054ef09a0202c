# Man pages of the installed programs (TZ3_BUILD_MAN_PAGES, the dist preset): vrdmon-cli
# and tz3-grab made by help2man from their own --help, each subcommand's help included;
# vrdmon's (its only options are Qt's) and tz3-usbip-camera's written in packaging/linux/.
if(NOT TZ3_BUILD_MAN_PAGES OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(TZ3_HELP2MAN help2man REQUIRED)
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages "")

# tz3_help2man_page(target component "one-line description")
function(tz3_help2man_page target component description)
  set(page ${man_dir}/${target}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/linux/make-man-page.sh ${TZ3_HELP2MAN} $<TARGET_FILE:${target}>
            ${PROJECT_VERSION} "${description}" ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/packaging/linux/make-man-page.sh
    VERBATIM)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(man_pages ${man_pages} ${page} PARENT_SCOPE)
endfunction()

tz3_help2man_page(vrdmon-cli tools "update the firmware of a TZ3 camera on USB")
tz3_help2man_page(tz3-grab tools "take images from a TZ3 camera through the interface library")
if(TARGET tz3-view)
  tz3_help2man_page(tz3-view viewer "live view of a TZ3 camera through the interface library")
endif()
# tz3_written_man_page(name component): a page written in packaging/linux/NAME.1.in.
function(tz3_written_man_page name component)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${name}.1.in ${man_dir}/${name}.1 @ONLY)
  add_custom_command(OUTPUT ${man_dir}/${name}.1.gz
                     COMMAND gzip -9nkf ${man_dir}/${name}.1
                     DEPENDS ${man_dir}/${name}.1 VERBATIM)
  install(FILES ${man_dir}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(man_pages ${man_pages} ${man_dir}/${name}.1.gz PARENT_SCOPE)
endfunction()
if(TARGET vrdmon)
  tz3_written_man_page(vrdmon vrdmon)
endif()
if(TARGET tz3-usbip-camera)
  tz3_written_man_page(tz3-usbip-camera tools)
endif()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
