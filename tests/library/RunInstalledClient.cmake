# Installs the library into a private prefix, builds the C client against it with
# nothing but its header and pkg-config file, and runs it on a simulated unit.
#   cmake -DBUILD_DIR= -DCLIENT_SOURCE= -DUNIT_FILE= -DWORK_DIR= -DCC= -DPKG_CONFIG=
#         -DINPUTS= -DOUTPUTS= [-DPRELOAD=] -P RunInstalledClient.cmake

function (run)
    execute_process (COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if (NOT result EQUAL 0)
        string (REPLACE ";" " " command "${ARGN}")
        message (FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
    endif()
    set (output "${out}" PARENT_SCOPE)
endfunction()

set (prefix ${WORK_DIR}/prefix)
set (units ${WORK_DIR}/units)
file (REMOVE_RECURSE ${WORK_DIR})
file (MAKE_DIRECTORY ${prefix} ${units})

run (${CMAKE_COMMAND} --install ${BUILD_DIR} --component VornTyxInterface --prefix ${prefix})

# The udev rule belongs to what a user of the library installs.
file (GLOB_RECURSE rules ${prefix}/*.rules)
if (NOT rules)
    message (FATAL_ERROR "the install gave no udev rule")
endif()

file (GLOB_RECURSE pcFiles ${prefix}/*/VornTyxInterface.pc)
list (LENGTH pcFiles numPcFiles)
if (NOT numPcFiles EQUAL 1)
    message (FATAL_ERROR "expected one installed VornTyxInterface.pc, found: ${pcFiles}")
endif()
get_filename_component (pcDir ${pcFiles} DIRECTORY)
set (ENV{PKG_CONFIG_PATH} ${pcDir})

run (${PKG_CONFIG} --cflags --libs VornTyxInterface)
string (STRIP "${output}" flags)
separate_arguments (flags UNIX_COMMAND "${flags}")
run (${PKG_CONFIG} --variable=libdir VornTyxInterface)
string (STRIP "${output}" libdir)

run (${CC} -std=c99 -pedantic -Wall -Wextra -Werror ${CLIENT_SOURCE} ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/tyx_client)

# The client gets a copy: the simulated unit writes its state back into its file.
file (COPY ${UNIT_FILE} DESTINATION ${units})

set (ENV{VORNTYX_SIMULATOR} ${units})
if (PRELOAD)
    # The library was built with the sanitizers; a plain program must load their runtime first.
    set (ENV{LD_PRELOAD} ${PRELOAD})
    set (ENV{ASAN_OPTIONS} detect_leaks=0)
endif()
execute_process (COMMAND ${WORK_DIR}/tyx_client ${INPUTS} ${OUTPUTS} RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "tyx_client failed (${result})")
endif()
