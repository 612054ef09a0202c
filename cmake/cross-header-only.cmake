# CLI11 and nlohmann-json are header-only, so a cross build uses Debian's copies. Their
# package files name /usr/include, which must not come before the target system's own
# headers: the build sees the two header trees through a folder of links instead.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
set(header_links ${CMAKE_BINARY_DIR}/host-header-only/include)
set(header_packages ${CMAKE_BINARY_DIR}/host-header-only/packages)
file(MAKE_DIRECTORY ${header_links})
foreach(package_and_tree IN ITEMS "CLI11:CLI" "nlohmann_json:nlohmann")
  string(REPLACE ":" ";" parts ${package_and_tree})
  list(GET parts 0 package)
  list(GET parts 1 tree)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "${package} headers missing (/usr/include/${tree}): scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${header_links}/${tree} SYMBOLIC)
  file(WRITE ${header_packages}/${package}/${package}Config.cmake
       "if(NOT TARGET ${package}::${package})\n"
       "  add_library(${package}::${package} INTERFACE IMPORTED)\n"
       "  set_target_properties(${package}::${package} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${header_links}\")\n"
       "endif()\n")
  set(${package}_DIR ${header_packages}/${package} CACHE PATH "" FORCE)
endforeach()
