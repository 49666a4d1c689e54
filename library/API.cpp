#include "VornTyxInterface.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
// Copies a text into a caller's buffer, cut at a whole UTF-8 character, always ended by a zero.
void copyToBuffer (const juce::String& text, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;

    const auto* utf8 = text.toRawUTF8();
    auto length = std::strlen (utf8);

    if (length > size - 1)
    {
        length = size - 1;

        // Step back over continuation bytes so that no character is cut in half.
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
            --length;
    }

    std::memcpy (buffer, utf8, length);
    buffer[length] = 0;
}
} // namespace

extern "C"
{
void TYX_getLibraryVersion (char* buffer, size_t size)
{
    copyToBuffer ("4.1", buffer, size);
}
}
