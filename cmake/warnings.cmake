# Warnings for our own targets; third-party headers come in as SYSTEM includes. The
# compilers' options only: the resource compiler (Windows) takes none of them.
set(compilers $<COMPILE_LANGUAGE:C,CXX>)
add_compile_options("$<${compilers}:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wcast-align;-Wunused;-Wnull-dereference>"
                    "$<${compilers}:-Wformat=2;-Wimplicit-fallthrough>" $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(TZ3_WARNINGS_AS_ERRORS)
  add_compile_options($<${compilers}:-Werror>)
endif()
