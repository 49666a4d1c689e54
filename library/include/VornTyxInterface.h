/*
    VornTyxInterface: the C interface to Vorn Tyx USB measurement audio interfaces.

    Every function has C linkage and the prefix TYX_. Texts are UTF-8 with a
    terminating zero.
*/
#ifndef VORN_TYX_INTERFACE_H
#define VORN_TYX_INTERFACE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
 #define TYX_API __attribute__ ((visibility ("default")))
#else
 #define TYX_API
#endif

/** Copies the library's version text ("4.1") into buffer: at most size - 1 bytes
    and a terminating zero. Does nothing when buffer is null or size is 0. Works
    without TYX_initialize. */
TYX_API void TYX_getLibraryVersion (char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
