# Windows version resources (VERSIONINFO) for the shipped programs and Tz3_Usb.dll, made
# from project(VERSION); the window programs' application manifests, each naming its own
# program; and their icons, made from the SVG files the Linux packages install. Each is
# a resource script of its own, configured here and added to its target.
set(TZ3_PACKAGE_VENDOR "VEQ AG")
set(TZ3_PRODUCT_NAME "VRD Utility")
set(TZ3_COPYRIGHT_YEARS "2020-2026")
if(NOT WIN32)
  return()
endif()

# tz3_version_resource(target "description" [MANIFEST file] [ICON svg])
function(tz3_version_resource target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "MANIFEST;ICON" "")
  set(TZ3_RC_TARGET ${target})
  set(TZ3_RC_DESCRIPTION "${description}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(TZ3_RC_FILE_TYPE VFT_DLL)
    set(TZ3_RC_FILE_NAME ${target}.dll)
  else()
    set(TZ3_RC_FILE_TYPE VFT_APP)
    set(TZ3_RC_FILE_NAME ${target}.exe)
  endif()
  set(folder ${CMAKE_BINARY_DIR}/generated/resources/${target})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${folder}/version.rc @ONLY)
  target_sources(${target} PRIVATE ${folder}/version.rc)
  if(arg_MANIFEST)
    configure_file(${arg_MANIFEST} ${folder}/${TZ3_RC_FILE_NAME}.manifest @ONLY)
    set(TZ3_RC_MANIFEST ${folder}/${TZ3_RC_FILE_NAME}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/manifest.rc.in ${folder}/manifest.rc @ONLY)
    target_sources(${target} PRIVATE ${folder}/manifest.rc)
    set_source_files_properties(${folder}/manifest.rc PROPERTIES OBJECT_DEPENDS ${TZ3_RC_MANIFEST})
  endif()
  if(arg_ICON)
    tz3_icon_resource(${target} ${arg_ICON} ${folder})
  endif()
endfunction()

# The program's icon (resource 1, the one Explorer and the Start menu show), rendered
# from the SVG at the sizes Windows asks for (rsvg-convert) and put together as an ICO
# file (icotool) when the build is configured, again whenever the SVG changes. Without
# those tools the program is built without an icon and the configure step says so;
# scripts/package.sh installs them and refuses a program without.
find_program(TZ3_RSVG_CONVERT rsvg-convert)
find_program(TZ3_ICOTOOL icotool)
function(tz3_icon_resource target svg folder)
  if(NOT TZ3_RSVG_CONVERT OR NOT TZ3_ICOTOOL)
    message(STATUS "${target}.exe is built without an icon: rsvg-convert (librsvg2-bin) or icotool (icoutils) is missing")
    return()
  endif()
  set(pngs "")
  foreach(size IN ITEMS 16 24 32 48 64 256)
    execute_process(COMMAND ${TZ3_RSVG_CONVERT} -w ${size} -h ${size} -o ${folder}/icon-${size}.png ${svg}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "rsvg-convert cannot render ${svg}")
    endif()
    list(APPEND pngs ${folder}/icon-${size}.png)
  endforeach()
  execute_process(COMMAND ${TZ3_ICOTOOL} -c -o ${folder}/${target}.ico ${pngs} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "icotool cannot make ${folder}/${target}.ico")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${svg})
  file(CONFIGURE OUTPUT ${folder}/icon.rc CONTENT "1 ICON \"${folder}/${target}.ico\"\n")
  target_sources(${target} PRIVATE ${folder}/icon.rc)
endfunction()

enable_language(RC)
tz3_version_resource(Tz3_Usb "TZ3 camera USB interface library")
tz3_version_resource(vrdmon-cli "VRD Utility camera firmware programmer (command line)")
tz3_version_resource(tz3-grab "TZ3 camera image grabber (example host program)")
if(TARGET tz3-view)
  tz3_version_resource(tz3-view "TZ3 camera live viewer"
                       MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.exe.manifest.in
                       ICON ${PROJECT_SOURCE_DIR}/packaging/linux/tz3-view.svg)
endif()
if(TARGET vrdmon)
  tz3_version_resource(vrdmon "VRD Utility camera firmware programmer"
                       MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.exe.manifest.in
                       ICON ${PROJECT_SOURCE_DIR}/packaging/linux/vrdmon.svg)
endif()
