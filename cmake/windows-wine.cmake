# Windows programs of a cross build run under Wine: the test programs through the
# emulator wrapper, and build steps that run a program of the build (the stand-in
# update packet).
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit programs run under Debian's 32-bit loader (wine32, architecture i386).
  find_program(TZ3_WINE_LOADER NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  set(wine_packages "wine32 (i386)")
else()
  find_program(TZ3_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(TZ3_WINE_LOADER NAMES wine64 wine)
  set(wine_packages "wine64")
endif()
find_program(TZ3_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TZ3_WINESERVER NAMES wineserver)
if(NOT TZ3_WINE_LOADER OR NOT TZ3_WINESERVER)
  message(FATAL_ERROR "Wine (${wine_packages}, wineserver) is needed to run the Windows build's programs: scripts/install-deps.sh windows (package for 32 bits)")
endif()
set(TZ3_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-session.sh.in ${CMAKE_BINARY_DIR}/wine-session.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
