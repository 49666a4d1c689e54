# SPDX-License-Identifier: GPL-3.0-or-later
# Project target helpers.
#
# vorn_add_library (name [DUAL] [DEPENDS lib...] [LINK target...])
#   One static library per subsystem, from every .cpp in the calling folder and in
#   its sub-folders listed in SUBDIRS. With DUAL, the same sources are also built as
#   ${name}_core against the GUI-less JUCE, for the shared library. DEPENDS names our
#   own libraries (the _core variant links their _core variant); LINK names others.

set (VORN_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
if (VORN_WERROR)
    list (APPEND VORN_WARNINGS -Werror)
endif()

function (vorn_add_library name)
    cmake_parse_arguments (ARG "DUAL" "" "DEPENDS;LINK;SUBDIRS;EXCLUDE" ${ARGN})
    set (globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach (sub IN LISTS ARG_SUBDIRS)
        list (APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    endforeach()
    file (GLOB sources CONFIGURE_DEPENDS ${globs})
    foreach (ex IN LISTS ARG_EXCLUDE)
        list (FILTER sources EXCLUDE REGEX "${ex}")
    endforeach()
    if (NOT sources)
        # A subsystem without code yet still gives its dependants a target.
        set (placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_placeholder.cpp)
        file (WRITE ${placeholder} "// ${name} has no sources yet\n")
        set (sources ${placeholder})
    endif()

    set (variants ${name}:vorn_juce_gui:)
    if (ARG_DUAL)
        list (APPEND variants ${name}_core:vorn_juce_core:_core)
    endif()

    foreach (variant IN LISTS variants)
        string (REPLACE ":" ";" parts "${variant}")
        list (GET parts 0 target)
        list (GET parts 1 juce)
        list (LENGTH parts n)
        set (suffix "")
        if (n GREATER 2)
            list (GET parts 2 suffix)
        endif()
        add_library (${target} STATIC ${sources})
        set_target_properties (${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_include_directories (${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_compile_options (${target} PRIVATE ${VORN_WARNINGS})
        target_link_libraries (${target} PUBLIC ${juce} ${ARG_LINK})
        foreach (dep IN LISTS ARG_DEPENDS)
            target_link_libraries (${target} PUBLIC ${dep}${suffix})
        endforeach()
    endforeach()
endfunction()

# vorn_add_test (name [WRAP xvfb|dbus|umockdev ...] LIBS lib... [SOURCES ...])
#   One GoogleTest executable from every .cpp of the calling folder. WRAP runs it
#   under a private display, a private session bus or the usbfs emulation, so that a
#   plain ctest runs everything.
function (vorn_add_test name)
    # SPLIT takes pairs of a suffix and a test filter: each pair runs as a ctest entry
    # of its own (name_suffix), in parallel with the rest, which the main entry runs.
    cmake_parse_arguments (ARG "" "" "WRAP;LIBS;SOURCES;ENVIRONMENT;SPLIT" ${ARGN})
    file (GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if (NOT sources AND NOT ARG_SOURCES)
        return() # no tests in this area yet
    endif()
    add_executable (${name} ${sources} ${ARG_SOURCES})
    target_compile_options (${name} PRIVATE ${VORN_WARNINGS})
    target_link_libraries (${name} PRIVATE ${ARG_LIBS} vorn_test_support GTest::gtest GTest::gmock)

    set (command)
    set (env ${ARG_ENVIRONMENT})
    foreach (wrap IN LISTS ARG_WRAP)
        if (wrap STREQUAL "xvfb")
            # xvfb-run -a races when two start at once (ctest -j): each test searches
            # for a free display from a start of its own.
            get_property (display GLOBAL PROPERTY VORN_NEXT_TEST_DISPLAY)
            if (NOT display)
                set (display 100)
            endif()
            math (EXPR next "${display} + 20")
            set_property (GLOBAL PROPERTY VORN_NEXT_TEST_DISPLAY ${next})
            # An X server resets when its last client leaves, and refuses the clients that
            # come meanwhile: between two tests of one run (the program and the test's own
            # connection both gone) the next test's connection would fail.
            list (APPEND command xvfb-run -a -n ${display} -s "-screen 0 1280x800x24 -noreset")
        elseif (wrap STREQUAL "dbus")
            list (APPEND command dbus-run-session --)
        elseif (wrap STREQUAL "umockdev")
            list (APPEND command umockdev-wrapper)
            list (APPEND env "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")
        endif()
    endforeach()
    set (rest)
    list (LENGTH ARG_SPLIT count)
    if (count GREATER 0)
        math (EXPR last "${count} - 1")
        foreach (i RANGE 0 ${last} 2)
            math (EXPR j "${i} + 1")
            list (GET ARG_SPLIT ${i} suffix)
            list (GET ARG_SPLIT ${j} filter)
            list (APPEND rest ${filter})
            _vorn_add_test_entry (${name}_${suffix} ${name} "${filter}" "${command}" "${env}")
        endforeach()
        list (JOIN rest ":" excluded)
        set (excluded "-${excluded}")
    endif()
    _vorn_add_test_entry (${name} ${name} "${excluded}" "${command}" "${env}")
endfunction()

function (_vorn_add_test_entry entry target filter command env)
    # Every entry that opens windows gets a display of its own.
    if ("xvfb-run" IN_LIST command AND NOT entry STREQUAL target)
        get_property (display GLOBAL PROPERTY VORN_NEXT_TEST_DISPLAY)
        math (EXPR next "${display} + 20")
        set_property (GLOBAL PROPERTY VORN_NEXT_TEST_DISPLAY ${next})
        list (FIND command "-n" at)
        math (EXPR at "${at} + 1")
        list (REMOVE_AT command ${at})
        list (INSERT command ${at} ${display})
    endif()
    set (args --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${entry}.xml)
    if (filter)
        list (APPEND args --gtest_filter=${filter})
    endif()
    add_test (NAME ${entry} COMMAND ${command} $<TARGET_FILE:${target}> ${args})
    set_tests_properties (${entry} PROPERTIES TIMEOUT 900 ENVIRONMENT "${env}")
endfunction()
