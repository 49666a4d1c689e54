// SPDX-License-Identifier: GPL-3.0-or-later
/*
    A plain C program that drives a unit through the installed library: it is built
    with the header and the pkg-config file or the CMake package only, as a user's
    program would be.

    Usage: tyx_client <expected inputs> <expected outputs>
    Expects a unit whose input 0 is a microphone input with a data sheet.
*/
#include <VornTyxInterface.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check (int condition, const char* what)
{
    if (! condition)
    {
        fprintf (stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: %s <expected inputs> <expected outputs>\n", argv[0]);
        return 2;
    }

    /* The library that is loaded is the one this header describes. */
    char version[16];
    char headerVersion[16];
    TYX_getLibraryVersion (version, sizeof (version));
    snprintf (headerVersion, sizeof (headerVersion), "%d.%d", TYX_VERSION_MAJOR, TYX_VERSION_MINOR);
    check (strcmp (version, headerVersion) == 0, "library version is the header's");
    check (TYX_getNumInputChannels() == TYX_NOT_INITIALIZED, "not initialised before TYX_initialize");

    TYX_initialize();
    check (TYX_isTYXConnected() == 1, "a unit is connected");
    check (TYX_getNumInputChannels() == atoi (argv[1]), "input count");
    check (TYX_getNumOutputChannels() == atoi (argv[2]), "output count");

    const int input = 0;
    check (TYX_hasInputGainControl (input) == 1, "input 0 has a gain");
    check (TYX_setInputGain (input, 10) == TYX_OK, "set gain 10");

    int gain = -1;
    check (TYX_getInputGain (input, &gain) == TYX_OK && gain == 10, "gain reads back as 10");
    check (TYX_setInputGain (input, 5) == TYX_INVALID_VALUE, "gain 5 is refused");

    size_t required = 0;
    check (TYX_getTEDSProperties (input, NULL, 0, &required) == TYX_BUFFER_TOO_SMALL && required > 0,
           "TEDS length asked with no buffer");

    char* text = malloc (required + 1);
    check (text != NULL, "memory");

    if (text != NULL)
    {
        size_t again = 0;
        check (TYX_getTEDSProperties (input, text, required + 1, &again) == TYX_OK && again == required,
               "TEDS text read");
        check (strlen (text) == required, "TEDS text has the reported length");
        check (strncmp (text, "{\r\n  \"BasicTEDS\": [", 19) == 0, "TEDS text starts with BasicTEDS");
        check (strstr (text, "\"TransducerName\": \"Microphone with built-in preamplifier\"") != NULL,
               "TEDS text names the microphone template");
        free (text);
    }

    char error[64];
    TYX_getErrorString (error, sizeof (error));
    check (error[0] == 0, "no error text after requests that worked");

    TYX_shutdown();
    check (TYX_getNumInputChannels() == TYX_NOT_INITIALIZED, "not initialised after TYX_shutdown");

    if (failures == 0)
        printf ("tyx_client: all checks passed\n");

    return failures == 0 ? 0 : 1;
}
