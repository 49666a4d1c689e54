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
set (CPACK_STRIP_FILES ON)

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

cpack_add_component (Library)
cpack_add_component (ControlPanel DEPENDS Library)
cpack_add_component (Development DEPENDS Library)

set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_CONTROLPANEL_DESCRIPTION "control panel for Vorn Tyx USB measurement audio interfaces
Vorn Tyx Control Panel finds Vorn Tyx units as they are plugged in and
removed, shows a channel strip with a level meter for every input and output,
sets microphone gains, constant-current power, output limits, headphone
monitoring and the clock source, reads the TEDS data sheets of connected
microphones, updates firmware and saves a unit's settings as a session file.")
# JUCE opens the X libraries at run time, so dpkg-shlibdeps cannot see them.
set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_DEPENDS
     "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, fonts-dejavu-core | fonts-freefont-ttf")
set (CPACK_DEBIAN_CONTROLPANEL_PACKAGE_SUGGESTS "zenity | kdialog")

set (CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set (CPACK_DEBIAN_LIBRARY_DESCRIPTION "C interface to Vorn Tyx USB measurement audio interfaces
VornTyxInterface lets programs drive Vorn Tyx units through plain C functions:
channel counts, input and output gains, constant-current power, output limits,
TEDS data sheets as JSON text and module parameters.

This package holds the shared library and the udev rule that lets the user at
the machine open the units.")
# ldconfig runs through the trigger, not from maintainer scripts.
set (CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set (CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set (CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C interface to Vorn Tyx USB measurement audio interfaces (development)
VornTyxInterface lets programs drive Vorn Tyx units through plain C functions.

This package holds the header, the pkg-config file and the CMake package
(find_package (VornTyxInterface CONFIG) gives VornTyx::Interface).")

# Last: CPack writes its configuration from the variables above.
include (CPack)
