# Whether an update packet is the stand-in (tools/make_update_packet): a header of it
# (three entries, then the closing record) carries the stand-in mark "SI" in its padding,
# where a real packet has 0xCC 0xCC. The programs tell it the same way at run time
# (programmer/firmware/packet_inspection.h); the packaging reads it here, when the build
# is configured, to mark what it makes.
#   tz3_packet_is_stand_in(<packet file> <result variable>)
function(tz3_packet_is_stand_in file result)
  set(stand_in FALSE)
  file(SIZE "${file}" size)
  set(position 23)  # the magic text and its zero byte
  foreach(header RANGE 3)
    math(EXPR header_end "${position} + 24")
    if(header_end GREATER size)
      break()
    endif()
    file(READ "${file}" bytes OFFSET ${position} LIMIT 24 HEX)
    string(SUBSTRING "${bytes}" 44 4 padding)
    if(padding STREQUAL "5349")
      set(stand_in TRUE)
    endif()
    # The length, little-endian, in the first four bytes.
    string(REGEX REPLACE "^(..)(..)(..)(..).*" "\\4\\3\\2\\1" length "${bytes}")
    math(EXPR position "${header_end} + 0x${length}")
  endforeach()
  set(${result} ${stand_in} PARENT_SCOPE)
endfunction()
