// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <ctime>
#include <utility>
#include <vector>

namespace vorn::test
{
/** A file from outside as someone may have shaped it, made around the given opening
    and closing tags of a kind of file (settings, session, unit file), so that the
    same table is tried as each kind; the opening tag of the innermost element comes
    without its '>', so that a case can add attributes to it. Big ones are made here,
    not kept in the tree. */
struct HostileXml
{
    const char* name;
    juce::String text;
    bool refused; // false: well-formed, and to be read as usual
};

inline std::vector<HostileXml> makeHostileXml (const juce::String& open, const juce::String& close)
{
    const auto repeated = [] (const char* text, int times)
    { return juce::String::repeatedString (text, times); };

    const auto deep = [&] (int levels)
    { return repeated ("<a>", levels) + repeated ("</a>", levels); };

    // Closing tags that a check which skips only to the first '>' would count.
    const auto closers = repeated ("</a>", 150010);
    const auto manyAttributes = [] (int count)
    {
        juce::MemoryOutputStream out;
        out << "<Many";

        for (int i = 0; i < count; ++i)
            out << " a" << i << "=''";

        out << "/>";
        return out.toString();
    };

    const auto recentFiles = [] (int count)
    {
        juce::MemoryOutputStream out;
        out << " RecentFiles=\"";

        for (int i = 0; i < count; ++i)
            out << "/home/user/session" << i << ".Tyx-A1&#10;";

        out << "\"";
        return out.toString();
    };

    const juce::String laughs = "<!DOCTYPE r [<!ENTITY l0 'lol'>"
                                "<!ENTITY l1 '&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;'>"
                                "<!ENTITY l2 '&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;'>"
                                "<!ENTITY l3 '&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;'>"
                                "<!ENTITY l4 '&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;'>]>";

    juce::String manyNames;

    for (int i = 0; i <= 10000; ++i)
        manyNames << "<n" << i << "/>";

    const auto wrapped = [&] (const juce::String& body)
    { return open + ">" + body + close; };

    return {
        { "processing instruction holding closing tags", wrapped ("<?p " + closers + " ?>" + deep (150000)), true },
        { "comment holding closing tags", wrapped ("<!-- " + closers + " -->" + deep (150000)), true },
        { "CDATA holding closing tags", wrapped ("<Text><![CDATA[" + closers + "]]></Text>" + deep (150000)), true },
        { "document type holding closing tags", "<!DOCTYPE r [<!-- " + closers + " -->]>" + wrapped (deep (150000)), true },
        { "entity holding the nesting", "<!DOCTYPE r [<!ENTITY e '" + repeated ("<a>", 1000) + "'>]>" + wrapped ("&e;"), true },
        { "100,000 levels", wrapped (deep (100000)), true },
        { "257 levels", wrapped (deep (257)), true },
        { "200,000 attributes", wrapped (manyAttributes (200000)), true },
        { "1,001 attributes", wrapped (manyAttributes (1001)), true },
        { "1,000,001 elements", wrapped (repeated ("<e/>", 1000001)), true },
        { "10,001 distinct names", wrapped (manyNames), true },
        { "internal entity", "<!DOCTYPE r [<!ENTITY fw '0x4830'>]>" + wrapped ("<Value firmwareVersion='&fw;'/>"), true },
        { "undeclared entity", wrapped ("<Value firmwareVersion='&fw;'/>"), true },
        { "entity expansion", laughs + wrapped ("<Value v='&l4;'/>"), true },
        { "external document type", "<!DOCTYPE r SYSTEM '/etc/passwd'>" + wrapped ("<Value/>"), true },
        { "duplicate attribute", wrapped ("<Value a='1' b='2' a='3'/>"), true },
        { "NUL by reference", wrapped ("<Value v='1&#0;00'/>"), true },
        { "cut off", open + "><Value>", true },
        { "100,000 recent files", open + recentFiles (100000) + ">" + close, false },
    };
}

/** A small valid file of each kind that the program reads, as it would write it. */
inline const juce::String settingsFileText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"Settings\"><Settings ShowTrayIcon=\"0\"/></VALUE>\n</PROPERTIES>\n");
inline const juce::String sessionFileText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"2\">\r\n  <Inputs/>\r\n  <Outputs/>\r\n  <Modules/>\r\n  <UserInterface/>\r\n</VornTyxSession>\r\n");
inline const juce::String unitFileText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SimulatedUnit firmwareVersion=\"0x4830\" configurations=\"2\">\n  <Module slot=\"0\" code=\"1\" actualType=\"1\"/>\n</SimulatedUnit>\n");

/** A file offered to one opener (settings, session or unit file); bytes, since some
    are not text. */
struct OfferedFile
{
    juce::String name;
    juce::MemoryBlock bytes;
    bool refused; // false: to be read as the opener's own kind

    /** The file holds the bytes (the framework deletes a file it is given no bytes for). */
    bool writeTo (const juce::File& file) const
    {
        return file.deleteFile() && file.create().wasOk() && (bytes.isEmpty() || file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    bool isIn (const juce::File& file) const
    {
        // The framework's comparison hands memcmp a null pointer for empty blocks.
        juce::MemoryBlock there;
        return file.loadFileAsData (there) && there.getSize() == bytes.getSize() && (bytes.isEmpty() || there == bytes);
    }
};

/** Every kind of file the program meets, offered to the opener whose own text is
    given (one of the three above): the other two kinds, a firmware image, a data
    sheet, another XML document, the own text in other encodings, and the own text cut
    off before each of its tags and before its last byte. */
inline std::vector<OfferedFile> makeFilesOfEveryKind (const juce::String& ownText)
{
    const auto bytesOf = [] (const juce::String& text)
    { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    const auto binary = [] (size_t size)
    {
        juce::MemoryBlock block (size);

        for (size_t i = 0; i < size; ++i)
            static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) ((i * 7 + 31 + (i >> 8)) & 0xff);

        return block;
    };

    // Little-endian with its mark; the texts here are ASCII.
    const auto utf16 = [] (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeShort ((short) 0xFEFF);

        for (auto c : text)
            out.writeShort ((short) c);

        return out.getMemoryBlock();
    };

    std::vector<OfferedFile> out;

    for (const auto& [name, text] : { std::pair { "a settings file", settingsFileText }, { "a session file", sessionFileText }, { "a unit file", unitFileText } })
        if (text != ownText)
            out.push_back ({ name, bytesOf (text), true });

    out.push_back ({ "a firmware image", binary (16384), true });
    out.push_back ({ "a data sheet", binary (128), true });
    out.push_back ({ "empty", {}, true });
    out.push_back ({ "one byte", bytesOf ("<"), true });
    out.push_back ({ "another XML document", bytesOf ("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n"), true });
    out.push_back ({ "own text after a byte order mark", bytesOf (juce::String::fromUTF8 ("\xef\xbb\xbf") + ownText), false });
    out.push_back ({ "own text in UTF-16", utf16 (ownText.replace ("UTF-8", "UTF-16")), false });
    out.push_back ({ "own text in an unknown encoding", bytesOf (ownText.replace ("UTF-8", "X-UNKNOWN")), true });
    out.push_back ({ "own text twice", bytesOf (ownText + ownText), true });

    const auto own = bytesOf (ownText);

    // From the document element on: before it there is no element at all.
    for (int i = ownText.indexOfChar (1, '<'); i > 0; i = ownText.indexOfChar (i + 1, '<'))
        out.push_back ({ "cut off before byte " + juce::String (i), juce::MemoryBlock (own.getData(), (size_t) i), true });

    out.push_back ({ "cut off before its last byte", juce::MemoryBlock (own.getData(), (size_t) ownText.trimEnd().length() - 1), true });
    return out;
}

/** Seconds of the calling thread's processor time that a call takes: a busy machine
    stretches the wall clock (twice over, under a full ctest -j), not the work done. */
template <typename Fn>
double secondsFor (Fn&& fn)
{
    const auto now = []
    {
        timespec t {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    };

    const auto start = now();
    fn();
    return now() - start;
}

/** Far above what a linear read of the biggest case takes in the slowest build, far
    below what the quadratic reads took (39 s): a bound on hangs, not a speed goal. */
constexpr double hostileReadBoundSeconds = 15.0;
} // namespace vorn::test
