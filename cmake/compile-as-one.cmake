# Targets whose every source includes the same heavy headers (CLI11, nlohmann/json, Qt
# Widgets, GoogleTest) spend most of their compile time reading those headers once per
# file. Compiled as one unit, they read them once: on two cores this takes minutes off a
# build from an empty compiler cache. Names private to one file (anonymous namespaces)
# must then differ between the target's files.
function(tz3_compile_as_one target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
endfunction()
