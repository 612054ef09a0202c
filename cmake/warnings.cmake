# Warnings for our own targets; third-party headers come in as SYSTEM includes.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align
                    -Wunused -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(TZ3_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
