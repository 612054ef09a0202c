# Each module names the source folders it owns. Its sources and the modules that link
# it see those folders, and only those, under their repository paths
# ("usblib/device/usb_bus.h"): a module that includes a folder of a module it does not
# link fails to build. Each module's folders are links in an include root of its own in
# the build tree.
function(tz3_module_folders target scope)
  set(root ${CMAKE_BINARY_DIR}/module_folders/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
