# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the shared library exports exactly the functions its header declares.
#   cmake -DLIBRARY=<.so> -DHEADER=<VornTyxInterface.h> -DNM=<nm> -P CheckExports.cmake

file (STRINGS ${HEADER} declarations REGEX "^[ \t]*TYX_API ")
set (declared)
foreach (line IN LISTS declarations)
    string (REGEX MATCH "TYX_[A-Za-z]+ \\(" name "${line}")
    string (REPLACE " (" "" name "${name}")
    list (APPEND declared ${name})
endforeach()
list (SORT declared)
list (LENGTH declared numDeclared)

execute_process (COMMAND ${NM} -D --defined-only ${LIBRARY}
                 OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string (REPLACE "\n" ";" lines "${symbols}")
set (exported)
foreach (line IN LISTS lines)
    # Lines are "address type name"; the version node of the version script is not a function.
    if (line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
        if (NOT CMAKE_MATCH_1 STREQUAL "A")
            list (APPEND exported ${CMAKE_MATCH_2})
        endif()
    endif()
endforeach()
list (SORT exported)

if (NOT numDeclared EQUAL 28)
    message (FATAL_ERROR "the header declares ${numDeclared} functions, not 28: ${declared}")
endif()
if (NOT "${exported}" STREQUAL "${declared}")
    message (FATAL_ERROR "exported symbols differ from the header\n  exported: ${exported}\n  declared: ${declared}")
endif()
message (STATUS "exports: ${numDeclared} functions, as declared")
