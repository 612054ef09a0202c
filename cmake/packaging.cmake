# What cmake --install puts where, beyond the programs' own install() lines, and the
# Debian packages made from it (cpack, the dist preset; scripts/package.sh).
#
# Components, one per package:
#   library      libtz3-usb1     libTz3_Usb.so.1 with its links, the udev rule
#   development  libtz3-usb-dev  tz3_usb.h, tz3usb.pc, the CMake package Tz3Usb
#   tools        tz3-tools       vrdmon-cli, tz3-grab, tz3-usbip-camera, man pages, bash completion
#   vrdmon       vrdmon          the Qt program, desktop entry, icon, AppStream metadata
#   viewer       tz3-view        the viewer, when its target exists
#   gstreamer    gstreamer1.0-tz3  the GStreamer plugin libgsttz3.so (tz3src), when it is built
#   python       python3-tz3     the Python package tz3 (python/CMakeLists.txt installs it)
# On Windows: one installation folder (scripts/package.sh makes the zip and the installer).

# The release's version: a build around the stand-in update packet carries "~standin"
# (the Debian way to sort it below the release itself) wherever it names the release,
# so that nobody ships it for real cameras by mistake. scripts/package.sh reads both
# from release.env.
set(TZ3_PACKAGE_VERSION ${PROJECT_VERSION})
set(stand_in 0)
if(TZ3_PACKET_STAND_IN)
  set(TZ3_PACKAGE_VERSION ${PROJECT_VERSION}~standin)
  set(stand_in 1)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/release.env
     CONTENT "release_version=${TZ3_PACKAGE_VERSION}\nrelease_stand_in=${stand_in}\n")

# The licence (LICENSE): its terms in the Debian copyright file, each line indented and
# a blank line as " .", and with Windows line ends beside the Windows programs.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*Copyright \\(C\\)[^\n]*\n\n" "" license_terms "${license}")
string(STRIP "${license_terms}" license_terms)
string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " TZ3_LICENSE_TEXT " ${license_terms}")

# The interface library. Host programs load it by the name libTz3_Usb.so (as they load
# Tz3_Usb.dll on Windows), so that name is a link in the runtime package, beside the
# SONAME libTz3_Usb.so.1 that programs linked against it record (docs/real-cameras.md).
set(TZ3_USB_SOVERSION 1)
if(WIN32)
  # Host programs that link rather than load by name take MinGW's import library
  # (lib\libTz3_Usb.dll.a), or make their toolchain's from the module-definition file
  # (lib\Tz3_Usb.def; Visual C++: lib /def:Tz3_Usb.def /machine:x64).
  install(TARGETS Tz3_Usb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES ${CMAKE_BINARY_DIR}/usblib/Tz3_Usb.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/usblib/include/tz3_usb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)
  return()
endif()

set_target_properties(Tz3_Usb PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${TZ3_USB_SOVERSION})
install(TARGETS Tz3_Usb EXPORT Tz3UsbTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/usblib/include/tz3_usb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)

# pkg-config (tz3usb) and the CMake package (find_package(Tz3Usb), target Tz3Usb::Tz3_Usb).
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/tz3usb.pc.in ${CMAKE_BINARY_DIR}/packaging/tz3usb.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tz3usb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
include(CMakePackageConfigHelpers)
set(tz3usb_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tz3Usb)
install(EXPORT Tz3UsbTargets NAMESPACE Tz3Usb:: DESTINATION ${tz3usb_cmake_dir} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/linux/Tz3UsbConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/packaging/Tz3UsbConfig.cmake INSTALL_DESTINATION ${tz3usb_cmake_dir}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/Tz3UsbConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/Tz3UsbConfig.cmake ${CMAKE_BINARY_DIR}/packaging/Tz3UsbConfigVersion.cmake
        DESTINATION ${tz3usb_cmake_dir} COMPONENT development)

# The operator program's desktop entry, icon and AppStream metadata (the id names all three).
set(TZ3_VRDMON_APP_ID com.veq.vrdmon)
if(TARGET vrdmon)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${TZ3_VRDMON_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT vrdmon)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/vrdmon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT vrdmon)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${TZ3_VRDMON_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/${TZ3_VRDMON_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${TZ3_VRDMON_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT vrdmon)
endif()

# The viewer's, when it is built (its program installs itself into the component viewer).
if(TARGET tz3-view)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/com.veq.tz3view.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT viewer)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tz3-view.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT viewer)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/com.veq.tz3view.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/com.veq.tz3view.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.veq.tz3view.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT viewer)
endif()

# bash-completion loads a command's completion from the file named after it.
foreach(program IN ITEMS vrdmon-cli tz3-grab tz3-usbip-camera)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/vrdmon-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program} COMPONENT tools)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/man-pages.cmake)

# The packages: each with its own documentation folder (copyright, changelog).
set(tz3_packages library:libtz3-usb1 development:libtz3-usb-dev tools:tz3-tools)
if(TARGET vrdmon)
  list(APPEND tz3_packages vrdmon:vrdmon)
endif()
if(TARGET tz3-view)
  list(APPEND tz3_packages viewer:tz3-view)
endif()
if(TARGET gsttz3)
  list(APPEND tz3_packages gstreamer:gstreamer1.0-tz3)
endif()
if(TARGET tz3_python)
  list(APPEND tz3_packages python:python3-tz3)
endif()

set(TZ3_PACKAGE_MAINTAINER "VRD Utility developers <vrd-utility@veq.example>")
set(cpack_components "")
foreach(entry IN LISTS tz3_packages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 TZ3_DEB_PACKAGE)
  list(APPEND cpack_components ${component})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${TZ3_DEB_PACKAGE})
  set(docs ${CMAKE_BINARY_DIR}/packaging/doc/${TZ3_DEB_PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${docs}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${docs}/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in ${docs}/copyright @ONLY)
  install(FILES ${docs}/copyright ${docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TZ3_DEB_PACKAGE} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/real-cameras.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtz3-usb1 COMPONENT library)

set(CPACK_PACKAGE_NAME vrd-utility)
set(CPACK_PACKAGE_VENDOR "${TZ3_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TZ3_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${TZ3_PACKAGE_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${cpack_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs load the library by name at run time: no linker dependency tells dpkg.
set(runtime_library "libtz3-usb1 (= ${TZ3_PACKAGE_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file (what a program linked against the SONAME depends on), the ldconfig
# trigger, and maintainer scripts that let udev look at a plugged camera again. Written
# here: CPack's own scripts would call ldconfig, where Debian uses the trigger.
set(library_control ${CMAKE_BINARY_DIR}/packaging/library-control)
file(WRITE ${library_control}/shlibs "libTz3_Usb ${TZ3_USB_SOVERSION} libtz3-usb1 (>= ${TZ3_PACKAGE_VERSION})\n")
file(WRITE ${library_control}/triggers "activate-noawait ldconfig\n")
string(TOLOWER "${TZ3_USB_VENDOR_ID}" TZ3_USB_VENDOR)
string(TOLOWER "${TZ3_USB_PRODUCT_ID}" TZ3_USB_PRODUCT)
foreach(TZ3_MAINTSCRIPT IN ITEMS postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/library-maintscript.in ${library_control}/${TZ3_MAINTSCRIPT}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${library_control}/shlibs ${library_control}/triggers
                                               ${library_control}/postinst ${library_control}/postrm)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "TZ3 camera USB interface library
libTz3_Usb.so is the USB interface library of the TZ3 camera: a device table,
command telegrams over the camera's bulk control endpoints (serialised between
processes), an image request queue served by a background thread, and a
diagnostic log. Host programs load it by name and bind its C exports.

The package also holds the udev rule that gives the user at the seat access to
the camera. Setting TZ3_USB_SIM makes the library find emulated cameras.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_library}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "TZ3 camera USB interface library - development files
The header tz3_usb.h that declares every export of libTz3_Usb.so, with inline
helpers for the image events, the pkg-config file tz3usb.pc and the CMake
package Tz3Usb (target Tz3Usb::Tz3_Usb), for host programs that load the
library by name or link against it.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtime_library}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "TZ3 camera firmware programmer, image grabber and emulated camera
vrdmon-cli updates the firmware of a TZ3 camera (microcontroller, FPGA and USB
configuration memory) from the update packet built into it or from a packet
file, verifies it, and shows the camera's status, hardware version record and
the update history. tz3-grab takes images through the interface library and
writes them as PGM files; it is the example host program. tz3-usbip-camera
serves the emulated camera as a USB/IP device, so that programs reach it
through the kernel's USB stack without hardware.")

set(CPACK_DEBIAN_VRDMON_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VRDMON_PACKAGE_DEPENDS "${runtime_library}")
set(CPACK_DEBIAN_VRDMON_DESCRIPTION "TZ3 camera firmware programmer
vrdmon finds the one TZ3 camera on USB, connects to it and updates the firmware
of its three devices from the update packet built into it, showing each
device's progress, a lamp per device and the message log.")

set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "${runtime_library}")
set(CPACK_DEBIAN_VIEWER_DESCRIPTION "TZ3 camera live viewer
tz3-view shows the live image of a TZ3 camera through the interface library,
with the frame rate, failed and lost images, a pause and snapshots.")

set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${runtime_library}")
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer source element for the TZ3 camera
The plugin holds tz3src, a live source that takes the images of a TZ3 camera
through the camera's USB interface library (loaded by its file name) and
hands them on as 16-bit greyscale video (GRAY16_LE), stamped with their time
of arrival and numbered. It chooses the camera by device or serial number and
sets the image endpoint, packed transfer and request queue.")

# Pure Python: one package for every architecture, which binds the library by name.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${runtime_library}, python3-numpy, python3:any")
set(python_control ${CMAKE_BINARY_DIR}/packaging/python-control)
foreach(TZ3_MAINTSCRIPT IN ITEMS postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/python-maintscript.in ${python_control}/${TZ3_MAINTSCRIPT}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${python_control}/postinst ${python_control}/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "TZ3 camera from Python
The Python 3 package tz3 reaches the TZ3 camera through its USB interface
library libTz3_Usb.so.1, which it loads by name: the cameras on the bus, one
image or a stream of them as NumPy arrays written by the library itself, the
transfer parameters, command telegrams, and the library's error words with
the texts the other programs show.")

# Every package of a stand-in build says so in its description.
if(TZ3_PACKET_STAND_IN)
  foreach(component IN LISTS cpack_components)
    string(TOUPPER ${component} COMPONENT)
    string(APPEND CPACK_DEBIAN_${COMPONENT}_DESCRIPTION "

STAND-IN BUILD, NOT FOR REAL CAMERAS: the programmer of this build carries
the generated stand-in update packet, not firmware, and updates emulated
cameras only. Packages for real cameras are built with the update packet
and the camera's USB identifiers (scripts/package.sh --packet --usb-ids).")
  endforeach()
endif()

include(CPack)
