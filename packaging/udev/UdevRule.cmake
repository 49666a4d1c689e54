# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the udev rule, the rule package's maintainer scripts and the AppStream modalias
# lines for every product of the one product table (device/usb/UsbProducts.h), so that a
# unit the program watches is never one that the user may not open.
set (vorn_products_header ${PROJECT_SOURCE_DIR}/device/usb/UsbProducts.h)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vorn_products_header})
file (READ ${vorn_products_header} vorn_products)

string (REGEX MATCH "vendorId = 0x([0-9a-fA-F]+)" vorn_match "${vorn_products}")
set (vorn_vendor ${CMAKE_MATCH_1})
string (REGEX MATCH "productIds {([^}]*)}" vorn_match "${vorn_products}")
string (REGEX MATCHALL "0x[0-9a-fA-F]+" vorn_product_ids "${CMAKE_MATCH_1}")

if (NOT vorn_vendor OR NOT vorn_product_ids)
    message (FATAL_ERROR "Cannot read the vendor and product ids from ${vorn_products_header}")
endif()

# sysfs spells the ids with four lower-case digits, modaliases with four upper-case ones.
function (vorn_sysfs_id hex out)
    string (TOLOWER "${hex}" hex)
    string (REGEX REPLACE "^0x" "" hex "${hex}")
    string (LENGTH "${hex}" length)
    while (length LESS 4)
        string (PREPEND hex "0")
        math (EXPR length "${length} + 1")
    endwhile()
    set (${out} ${hex} PARENT_SCOPE)
endfunction()

vorn_sysfs_id (${vorn_vendor} vorn_vendor)
string (TOUPPER ${vorn_vendor} vorn_vendor_upper)
set (VORN_UDEV_VENDOR ${vorn_vendor})
set (VORN_UDEV_RULE_LINES "")
set (VORN_UDEV_PRODUCTS "")
set (VORN_APPSTREAM_MODALIASES "")
foreach (id IN LISTS vorn_product_ids)
    vorn_sysfs_id (${id} product)
    string (TOUPPER ${product} product_upper)
    string (APPEND VORN_UDEV_RULE_LINES
            "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"${vorn_vendor}\", ATTR{idProduct}==\"${product}\", TAG+=\"uaccess\"\n")
    string (APPEND VORN_UDEV_PRODUCTS " ${product}")
    string (APPEND VORN_APPSTREAM_MODALIASES "    <modalias>usb:v${vorn_vendor_upper}p${product_upper}d*</modalias>\n")
endforeach()
string (STRIP "${VORN_UDEV_RULE_LINES}" VORN_UDEV_RULE_LINES)
string (STRIP "${VORN_UDEV_PRODUCTS}" VORN_UDEV_PRODUCTS)
string (STRIP "${VORN_APPSTREAM_MODALIASES}" VORN_APPSTREAM_MODALIASES)

set (vorn_udev_rule ${CMAKE_CURRENT_BINARY_DIR}/udev/70-vorntyx.rules)
configure_file (${CMAKE_CURRENT_LIST_DIR}/70-vorntyx.rules.in ${vorn_udev_rule} @ONLY)
set_property (GLOBAL PROPERTY VORN_UDEV_RULE_FILE ${vorn_udev_rule})

# The rule package applies the rule to units already plugged in when it is installed or
# removed; dpkg wants its maintainer scripts executable.
foreach (script postinst postrm)
    configure_file (${CMAKE_CURRENT_LIST_DIR}/../debian/udev.maintscript.in ${CMAKE_CURRENT_BINARY_DIR}/udev/${script} @ONLY
                    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

if (NOT DEFINED VORN_UDEV_RULES_DIR)
    set (VORN_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rule is installed (relative to the prefix, or absolute)")
endif()
install (FILES ${vorn_udev_rule} DESTINATION ${VORN_UDEV_RULES_DIR} COMPONENT UdevRule)
