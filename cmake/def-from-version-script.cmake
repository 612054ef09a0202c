# Writes the Windows module-definition file of a library from its Linux version script,
# so that both builds export the same names: cmake -DMAP=<script> -DDEF=<file> -DLIBRARY=<name> -P ...
file(READ ${MAP} script)
string(REGEX REPLACE "/\\*[^*]*\\*/" "" script "${script}")
string(REGEX MATCH "global:([^}]*)local:" exported "${script}")
string(REGEX REPLACE "global:|local:|[ \t\r\n]" "" names "${CMAKE_MATCH_1}")
string(REPLACE ";" "\n  " names "${names}")
string(STRIP "${names}" names)
file(WRITE ${DEF}.tmp "LIBRARY ${LIBRARY}\nEXPORTS\n  ${names}\n")
file(COPY_FILE ${DEF}.tmp ${DEF} ONLY_IF_DIFFERENT)
file(REMOVE ${DEF}.tmp)
