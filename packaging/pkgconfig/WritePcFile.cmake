# SPDX-License-Identifier: GPL-3.0-or-later
# Run by the install step: writes the pkg-config file for the prefix it installs into,
# so that the file names that prefix plainly (cmake --install --prefix and CPack each
# give their own). The linker finds the system's library folders by itself: no -L there.
#   cmake -DPREFIX= -DLIBDIR= -DINCLUDEDIR= -DSYSTEM_LIBDIRS= -DPROJECT_VERSION= -DIN= -DOUT= -P WritePcFile.cmake
set (VORN_PC_PREFIX "${PREFIX}")
foreach (kind LIBDIR INCLUDEDIR)
    if (IS_ABSOLUTE "${${kind}}")
        set (VORN_PC_${kind} "${${kind}}")
        set (full_${kind} "${${kind}}")
    else()
        set (VORN_PC_${kind} "\${prefix}/${${kind}}")
        set (full_${kind} "${PREFIX}/${${kind}}")
    endif()
endforeach()

set (VORN_PC_LIBS "-L\${libdir} -lVornTyxInterface")
foreach (dir IN LISTS SYSTEM_LIBDIRS)
    get_filename_component (dir "${dir}" REALPATH)
    get_filename_component (libdir "${full_LIBDIR}" REALPATH)
    if (dir STREQUAL libdir)
        set (VORN_PC_LIBS "-lVornTyxInterface")
    endif()
endforeach()

configure_file ("${IN}" "${OUT}" @ONLY)
