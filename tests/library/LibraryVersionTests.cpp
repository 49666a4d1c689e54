// SPDX-License-Identifier: GPL-3.0-or-later
#include "VornTyxInterface.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (LibraryVersion, CopiesWhatFitsAndEndsWithZero)
{
    struct Case
    {
        size_t size;
        const char* expected;
    };

    // The text 4.1 needs four bytes with its zero: size 3 leaves room for two characters, size 1
    // for the zero alone.
    const Case cases[] = { { 1, "" }, { 2, "4" }, { 3, "4." }, { 4, "4.1" }, { 16, "4.1" } };

    for (const auto& c : cases)
    {
        char buffer[20];
        std::memset (buffer, 'x', sizeof (buffer));
        TYX_getLibraryVersion (buffer, c.size);
        EXPECT_STREQ (buffer, c.expected) << "size " << c.size;
        // The buffer has 20 bytes, so even at size 16 the byte just past the given size exists and
        // must keep its fill.
        EXPECT_EQ (buffer[c.size], 'x') << "wrote past the buffer at size " << c.size;
    }
}

TEST (LibraryVersion, NullBufferOrZeroSizeDoesNothing)
{
    TYX_getLibraryVersion (nullptr, 10);

    char buffer[4] = { 'x', 'x', 'x', 'x' };
    TYX_getLibraryVersion (buffer, 0);
    EXPECT_EQ (buffer[0], 'x');
}
