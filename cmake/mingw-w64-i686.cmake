# Cross-build for 32-bit Windows with Debian's i686 MinGW-w64 (posix threads): the 32-bit
# Tz3_Usb.dll for 32-bit host programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(mingw_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
