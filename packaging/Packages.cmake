# SPDX-License-Identifier: GPL-3.0-or-later
# Debian packages, one per install component (packaging/CMakeLists.txt):
#   cmake -S . -B build/package -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF ...
#   cmake --build build/package && (cd build/package && cpack -G DEB)
# scripts/package.sh does exactly that and checks what comes out.

include (CPackComponent)

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME vorntyx)
set (CPACK_PACKAGE_VENDOR "Vorn")
set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set (CPACK_PACKAGE_CONTACT ${VORN_PACKAGE_CONTACT})
set (CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set (CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Not stripped at install: CPack splits the debug information off into the -dbgsym
# packages and strips the binaries itself.
set (CPACK_STRIP_FILES OFF)

set (CPACK_DEB_COMPONENT_INSTALL ON)
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_SOURCE vorntyx)
# Only the library package holds a shared library: its shlibs file lets other
# packages' dpkg-shlibdeps find it.
set (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Package names and component names: one list, set in packaging/CMakeLists.txt.
set (CPACK_COMPONENTS_ALL)
foreach (pair IN LISTS VORN_DEB_PACKAGES)
    string (REPLACE ":" ";" pair "${pair}")
    list (GET pair 0 component)
    list (GET pair 1 package)
    string (TOUPPER ${component} upper)
    list (APPEND CPACK_COMPONENTS_ALL ${component})
    set (CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

# The header needs the very library it declares. The program does not link the library,
# and the rule package is shared by every library version: both are listed by hand below.
cpack_add_component (UdevRule)
cpack_add_component (Library)
cpack_add_component (ControlPanel)
cpack_add_component (Development DEPENDS Library)
set (vorn_udev_depends "vorntyx-udev (>= ${PROJECT_VERSION})")

# JUCE is compiled into the program and the library from Debian's JUCE sources.
execute_process (COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" juce-modules-source
                 OUTPUT_VARIABLE vorn_juce_source RESULT_VARIABLE vorn_juce_query ERROR_QUIET)
if (NOT vorn_juce_query EQUAL 0)
    set (vorn_juce_source "")
endif()

# Fields CPack cannot write itself, added by packaging/debian/FinishPackages.cmake.
set (CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/FinishPackages.cmake)
set (CPACK_VORN_CONTROL_FIELDS
    "libvorntyxinterface${PROJECT_VERSION_MAJOR}:Multi-Arch: same"
    "libvorntyxinterface${PROJECT_VERSION_MAJOR}-dbgsym:Multi-Arch: same"
    "libvorntyxinterface-dev:Multi-Arch: same"
    "vorntyx-udev:Multi-Arch: foreign")
if (vorn_juce_source)
    list (APPEND CPACK_VORN_CONTROL_FIELDS
        "libvorntyxinterface${PROJECT_VERSION_MAJOR}:Built-Using: ${vorn_juce_source}"
        "vorntyx-control-panel:Built-Using: ${vorn_juce_source}")
endif()

set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_CONTROLPANEL_DESCRIPTION "control panel for Vorn Tyx USB measurement audio interfaces
Vorn Tyx Control Panel finds Vorn Tyx units as they are plugged in and
removed, shows a channel strip with a level meter for every input and output,
sets microphone gains, constant-current power, output limits, headphone
monitoring and the clock source, reads the TEDS data sheets of connected
microphones, updates firmware and saves a unit's settings as a session file.")
# dpkg-shlibdeps adds what the program links. JUCE opens the X libraries with dlopen,
# which dpkg-shlibdeps cannot see (juce_linux_X11_Symbols.h):
#   libx11-6     Depends: without libX11 there is no window at all;
#   libxext6     Recommends: XShm, painting through shared memory (else plain XPutImage);
#   libxcursor1  Recommends: the program's own mouse cursors (else the default one);
#   libxinerama1, libxrandr2  Recommends: the screens' layout and scale (else one screen).
# libXrender is not loaded (JUCE_USE_XRENDER is 0), and libXss only when a program turns
# the screen saver off, which this one never does.
# JUCE finds its fonts through /etc/fonts/fonts.conf (juce_linux_Fonts.cpp), which
# fontconfig-config holds, and draws no text at all without a font under it.
set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_DEPENDS
     "${vorn_udev_depends}, libx11-6, fontconfig-config, fonts-dejavu-core | fonts-freefont-ttf")
set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_RECOMMENDS "libxext6, libxcursor1, libxinerama1, libxrandr2")
set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_SUGGESTS "zenity | kdialog")
set (CPACK_DEBIAN_CONTROLPANEL_DEBUGINFO_PACKAGE ON)

set (CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set (CPACK_DEBIAN_LIBRARY_DESCRIPTION "C interface to Vorn Tyx USB measurement audio interfaces
VornTyxInterface lets programs drive Vorn Tyx units through plain C functions:
channel counts, input and output gains, constant-current power, output limits,
TEDS data sheets as JSON text and module parameters.

This package holds the shared library.")
set (CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${vorn_udev_depends}")
set (CPACK_DEBIAN_LIBRARY_DEBUGINFO_PACKAGE ON)
# ldconfig runs through the trigger only. CPack writes maintainer scripts that call it
# unless the control files name a postinst and a postrm; the library needs neither, so
# the two names point at no file, and CPack leaves both out (with a warning for each:
# "missing file: .../no-ldconfig/postinst").
set (CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
     ${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/packaging/debian/symbols
     ${PROJECT_BINARY_DIR}/packaging/debian/no-ldconfig/postinst ${PROJECT_BINARY_DIR}/packaging/debian/no-ldconfig/postrm)

set (CPACK_DEBIAN_UDEVRULE_PACKAGE_SECTION admin)
set (CPACK_DEBIAN_UDEVRULE_PACKAGE_ARCHITECTURE all)
set (CPACK_DEBIAN_UDEVRULE_DESCRIPTION "udev rule for Vorn Tyx USB measurement audio interfaces
Lets the user logged in at the machine open Vorn Tyx units, which Vorn Tyx
Control Panel and programs using the VornTyxInterface library need for their
control requests. Installing and removing the package applies the change to
units already plugged in.")
set (CPACK_DEBIAN_UDEVRULE_PACKAGE_CONTROL_EXTRA
     ${PROJECT_BINARY_DIR}/packaging/udev/postinst ${PROJECT_BINARY_DIR}/packaging/udev/postrm)

set (CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set (CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C interface to Vorn Tyx USB measurement audio interfaces (development)
VornTyxInterface lets programs drive Vorn Tyx units through plain C functions.

This package holds the header, the pkg-config file and the CMake package
(find_package (VornTyxInterface CONFIG) gives VornTyx::Interface).")

# Last: CPack writes its configuration from the variables above.
include (CPack)
