// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ExternalXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Loads text from a file and checks its shape before an XML parser is given it. readFile() first
// calls readRegularFile(), which bounds the size, and then passes the text to isNestedTooDeeply(),
// which scans it once without recursion. A failure at either stage gives an empty optional with no
// reason attached, whereas an empty regular file gives an empty string.
std::optional<juce::String> ExternalXml::readRegularFile (const juce::File& file)
{
    // Non-blocking, so that opening a FIFO returns at once; fstat then tells what was
    // opened, whatever a link pointed at.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return {};

    struct stat st;
    std::optional<juce::String> text;

    // The descriptor is examined, not the path, so the answer holds for the very file that is read
    // below, even if the path is replaced meanwhile.
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size <= maxFileBytes)
    {
        juce::MemoryBlock data;
        char buffer[65536];
        bool ok = true;

        // The file may grow while it is read: the limit holds for what is read too.
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                // Zero is the end of the file; a negative count is an error, and the part already
                // read is then dropped.
                ok = n == 0;
                break;
            }

            data.append (buffer, (size_t) n);

            // Checked after each append, so the data exceeds the limit by at most one 65536-byte
            // buffer before reading stops.
            if ((juce::int64) data.getSize() > maxFileBytes)
            {
                ok = false;
                break;
            }
        }

        // The cast to int cannot overflow, since at most 64 MiB get here.
        if (ok)
            text = juce::String::createStringFromData (data.getData(), (int) data.getSize());
    }

    ::close (fd);
    return text;
}

bool ExternalXml::isNestedTooDeeply (const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0;

    // Moves just behind the next end marker. Without one it goes to the end of the text, which
    // also ends the outer loop.
    auto skipPast = [&p] (const char* end)
    {
        const auto found = p.indexOf (juce::CharPointer_ASCII (end));

        if (found < 0)
            p = p.findTerminatingNull();
        else
            p += found + (int) std::strlen (end);
    };

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        // Comments and CDATA are tested before the general "<!" case, because they may contain
        // '>': "<!-- a > b -->" must be skipped as one piece.
        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
        {
            skipPast ("-->");
        }
        else if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
        {
            skipPast ("]]>");
        }
        else if (p[1] == '?' || p[1] == '!')
        {
            skipPast (">");
        }
        else if (p[1] == '/')
        {
            --depth;
            skipPast (">");
        }
        else
        {
            // A start tag: up to its '>' outside quotes; "/>" opens nothing.
            juce::juce_wchar quote = 0, previous = 0;

            for (++p; ! p.isEmpty(); ++p)
            {
                const auto c = *p;

                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;

                // Holds the last character before the '>', which is how "/>" is recognised after
                // the loop.
                previous = c;
            }

            if (! p.isEmpty())
                ++p;

            // The depth grows only for a tag that stays open. 256 open elements pass; the 257th
            // returns true.
            if (previous != '/' && ++depth > maxNesting)
                return true;
        }
    }

    return false;
}

std::optional<juce::String> ExternalXml::readFile (const juce::File& file)
{
    auto text = readRegularFile (file);

    if (text.has_value() && isNestedTooDeeply (*text))
        return {};

    return text;
}
