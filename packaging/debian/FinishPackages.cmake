# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack once it has built the packages; finishes each one as dh_strip and
# dh_gencontrol would, then builds it again with dpkg-deb:
#   - the control fields that CPack has no variable for (Multi-Arch, Built-Using), as
#     "package:Field: value" entries of CPACK_VORN_CONTROL_FIELDS;
#   - binaries without the .comment section (compiler versions, no use at run time);
#   - the -dbgsym packages: their md5sums with the files' paths in the package (CPack
#     writes its own build folder's), the debug files not executable, and the
#     documentation folder as a link to the package they belong to.
include (${CMAKE_CURRENT_LIST_DIR}/../../cmake/VornRun.cmake)

foreach (file IN LISTS CPACK_PACKAGE_FILES)
    if (NOT file MATCHES "\\.d?deb$")
        continue()
    endif()
    run (dpkg-deb -f ${file} Package)
    string (STRIP "${output}" package)

    set (tree ${file}.tree)
    file (REMOVE_RECURSE ${tree})
    run (dpkg-deb -R ${file} ${tree})

    # CPack ends the control file with an empty line, which would start a second entry.
    file (READ ${tree}/DEBIAN/control control)
    string (REGEX REPLACE "\n+$" "\n" control "${control}")
    foreach (entry IN LISTS CPACK_VORN_CONTROL_FIELDS)
        if (entry MATCHES "^${package}:(.*)$")
            string (APPEND control "${CMAKE_MATCH_1}\n")
        endif()
    endforeach()
    file (WRITE ${tree}/DEBIAN/control "${control}")

    file (GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    if (package MATCHES "^(.*)-dbgsym$")
        foreach (debug IN LISTS files)
            file (CHMOD ${tree}/${debug} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endforeach()
        file (MAKE_DIRECTORY ${tree}/usr/share/doc)
        file (CREATE_LINK ${CMAKE_MATCH_1} ${tree}/usr/share/doc/${package} SYMBOLIC)
    else()
        foreach (binary IN LISTS files)
            if (IS_SYMLINK ${tree}/${binary})
                continue()
            endif()
            file (READ ${tree}/${binary} magic LIMIT 4 HEX)
            if (magic STREQUAL "7f454c46")
                run (objcopy --remove-section=.comment ${tree}/${binary})
            endif()
        endforeach()
    endif()

    set (md5sums "")
    foreach (path IN LISTS files)
        if (NOT IS_SYMLINK ${tree}/${path})
            file (MD5 ${tree}/${path} sum)
            string (APPEND md5sums "${sum}  ${path}\n")
        endif()
    endforeach()
    file (WRITE ${tree}/DEBIAN/md5sums "${md5sums}")

    run (dpkg-deb --root-owner-group -Zxz --build ${tree} ${file})
    file (REMOVE_RECURSE ${tree})
endforeach()
