# SPDX-License-Identifier: GPL-3.0-or-later
# run (command args...): runs a command from a script (cmake -P, CPack), stops the script
# with the command's output when it fails, and leaves its standard output in `output`.
function (run)
    execute_process (COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if (NOT result EQUAL 0)
        string (REPLACE ";" " " command "${ARGN}")
        message (FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
    endif()
    set (output "${out}" PARENT_SCOPE)
endfunction()
