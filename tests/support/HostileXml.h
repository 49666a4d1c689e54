// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <ctime>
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
