# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE is compiled exactly twice: once without GUI modules (for the shared library,
# position-independent) and once with them (for the program and its tests).
# Each JUCE module target is linked into one of these static libraries only;
# linking a module target anywhere else would silently compile another copy.

pkg_check_modules (VORN_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
pkg_check_modules (VORN_FREETYPE REQUIRED IMPORTED_TARGET freetype2)

set (VORN_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_XSHM=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_APPLICATION_NAME_STRING="Vorn Tyx Control Panel"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")

function (vorn_add_juce_library name)
    cmake_parse_arguments (ARG "" "" "MODULES" ${ARGN})
    add_library (${name} STATIC)
    set_target_properties (${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries (${name} PRIVATE ${ARG_MODULES})
    target_compile_definitions (${name} PUBLIC ${VORN_JUCE_DEFINITIONS})
    # Re-export what the module targets give to their consumers, without linking them again.
    target_include_directories (${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions (${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_link_libraries (${name} PUBLIC PkgConfig::VORN_JUCE_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
    # JUCE's own sources are not ours to warn about.
    target_compile_options (${name} PRIVATE -w)
endfunction()

vorn_add_juce_library (vorn_juce_core
    MODULES juce::juce_core juce::juce_events juce::juce_data_structures)

vorn_add_juce_library (vorn_juce_gui
    MODULES juce::juce_core juce::juce_events juce::juce_data_structures
            juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra)
target_link_libraries (vorn_juce_gui PUBLIC PkgConfig::VORN_FREETYPE)
