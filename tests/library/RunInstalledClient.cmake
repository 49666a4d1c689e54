# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the C client against an installed library, with nothing but what the
# library installs for other builds, and runs it on a simulated unit.
#   cmake -DMODE=pkg-config|cmake -DCLIENT_SOURCE= -DUNIT_FILE= -DWORK_DIR= -DCC=
#         -DINPUTS= -DOUTPUTS= (-DBUILD_DIR= | -DPREFIX=) [-DVERSION=]
#         [-DPKG_CONFIG=] [-DSYSROOT=] [-DGENERATOR= -DMAKE_PROGRAM=] [-DPRELOAD=] -P RunInstalledClient.cmake
# With BUILD_DIR the library's components are installed from that build into a private
# prefix first; PREFIX names a tree where they already are (an unpacked package), and
# SYSROOT the folder it was unpacked into, when its files name the prefix it installs to.

include (${CMAKE_CURRENT_LIST_DIR}/../../cmake/VornRun.cmake)

set (units ${WORK_DIR}/units)
file (REMOVE_RECURSE ${WORK_DIR})
file (MAKE_DIRECTORY ${units})

if (BUILD_DIR)
    set (PREFIX ${WORK_DIR}/prefix)
    foreach (component Library UdevRule Development)
        run (${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component} --prefix ${PREFIX})
    endforeach()

    # The udev rule belongs to what a user of the library installs.
    file (GLOB_RECURSE rules ${PREFIX}/*.rules)
    if (NOT rules)
        message (FATAL_ERROR "the install gave no udev rule")
    endif()
endif()

set (client ${WORK_DIR}/tyx_client)

if (MODE STREQUAL "pkg-config")
    file (GLOB_RECURSE pcFiles ${PREFIX}/*/VornTyxInterface.pc)
    list (LENGTH pcFiles numPcFiles)
    if (NOT numPcFiles EQUAL 1)
        message (FATAL_ERROR "expected one installed VornTyxInterface.pc, found: ${pcFiles}")
    endif()
    get_filename_component (pcDir ${pcFiles} DIRECTORY)
    set (ENV{PKG_CONFIG_PATH} ${pcDir})
    if (SYSROOT)
        set (ENV{PKG_CONFIG_SYSROOT_DIR} ${SYSROOT})
    endif()

    run (${PKG_CONFIG} --cflags --libs VornTyxInterface)
    string (STRIP "${output}" flags)
    separate_arguments (flags UNIX_COMMAND "${flags}")
    run (${PKG_CONFIG} --variable=libdir VornTyxInterface)
    string (STRIP "${output}" libdir)

    # The flags name no system library folder, which this libdir may be in an unpacked tree.
    run (${CC} -std=c99 -pedantic -Wall -Wextra -Werror ${CLIENT_SOURCE} ${flags} -L${libdir} -Wl,-rpath,${libdir} -o ${client})
elseif (MODE STREQUAL "cmake")
    # A project of its own that finds the library as any other build would.
    set (project ${WORK_DIR}/project)
    file (WRITE ${project}/CMakeLists.txt "cmake_minimum_required (VERSION 3.22)
project (tyx_client C)
find_package (VornTyxInterface ${VERSION} CONFIG REQUIRED)
add_executable (tyx_client \"${CLIENT_SOURCE}\")
set_target_properties (tyx_client PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options (tyx_client PRIVATE -pedantic -Wall -Wextra -Werror)
target_link_libraries (tyx_client PRIVATE VornTyx::Interface)
")
    set (generatorArguments)
    if (GENERATOR)
        list (APPEND generatorArguments -G ${GENERATOR})
    endif()
    if (MAKE_PROGRAM)
        list (APPEND generatorArguments -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    run (${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/build ${generatorArguments} -DCMAKE_C_COMPILER=${CC}
         -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
    run (${CMAKE_COMMAND} --build ${WORK_DIR}/build)
    file (COPY_FILE ${WORK_DIR}/build/tyx_client ${client})
else()
    message (FATAL_ERROR "MODE must be pkg-config or cmake, not '${MODE}'")
endif()

# The client gets a copy: the simulated unit writes its state back into its file.
file (COPY ${UNIT_FILE} DESTINATION ${units})

set (ENV{VORNTYX_SIMULATOR} ${units})
if (PRELOAD)
    # The library was built with the sanitizers; a plain program must load their runtime first.
    set (ENV{LD_PRELOAD} ${PRELOAD})
    set (ENV{ASAN_OPTIONS} detect_leaks=0)
endif()
execute_process (COMMAND ${client} ${INPUTS} ${OUTPUTS} RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "tyx_client failed (${result})")
endif()
