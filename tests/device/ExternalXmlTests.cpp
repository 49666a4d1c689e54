// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ExternalXml.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// Depth is the number of elements open at one time, not the number of tags. Exactly maxNesting
// levels pass and one more is too deep.
TEST (ExternalXml, NestingCountsElementsOnly)
{
    // Leaves its elements open, so the text can also be cut off before any closing tag.
    const auto open = [] (int levels)
    { return juce::String::repeatedString ("<a x='1'>", levels); };
    const auto close = [] (int levels)
    { return juce::String::repeatedString ("</a>", levels); };
    const auto limit = ExternalXml::maxNesting;

    struct Case
    {
        const char* name;
        juce::String text;
        bool tooDeep;
    };

    // The texts are built from the limit, so they follow it if it changes. In the quotes case, a
    // scan that ignored quotes would take the '/>' in v='/>' for the end of an empty element and
    // miss the real depth. In the CDATA case just <r> counts.
    const Case cases[] = {
        { "at the limit", open (limit) + close (limit), false },
        { "one past the limit", open (limit + 1) + close (limit + 1), true },
        { "cut off past the limit", open (limit + 1), true },
        { "empty elements side by side", juce::String::repeatedString ("<a/><b x='/'/>", 10 * limit), false },
        { "siblings each one deep", juce::String::repeatedString ("<a></a>", 10 * limit), false },
        { "declaration, comment and CDATA", "<?xml version='1.0'?><!-- " + open (limit + 1) + " --><r><![CDATA[" + open (limit + 1) + "]]></r>", false },
        { "'>' and '/>' inside quotes", juce::String::repeatedString ("<a v='/>' w=\"a>b\">", limit + 1), true },
        { "program's own settings", "<PROPERTIES><VALUE name=\"Settings\"><Settings><ChannelsTab><OutputGroups><OutputGroup Units=\"1\"/></OutputGroups></ChannelsTab></Settings></VALUE></PROPERTIES>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ExternalXml::isNestedTooDeeply (c.text), c.tooDeep) << c.name;
}

// What a path leads to decides, not the path itself: a link to a plain file is read, a link to a
// device is refused.
TEST (ExternalXml, OnlyRegularFilesOfBoundedSizeAreRead)
{
    // Used for its unique name; the folder is created under that name.
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto path = [&] (const char* name)
    { return folder.getChildFile (name); };

    ASSERT_TRUE (path ("plain.xml").replaceWithText ("<a/>"));
    ASSERT_EQ (::symlink (path ("plain.xml").getFullPathName().toRawUTF8(), path ("link.xml").getFullPathName().toRawUTF8()), 0);
    // Opening a pipe for reading normally blocks until a writer comes. None does here, so a reader
    // that waited would hang the test.
    ASSERT_EQ (::mkfifo (path ("fifo.xml").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", path ("zero.xml").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (path ("huge.xml").create());
    // Sets the length to one byte over the limit without writing any data. truncate() needs an
    // existing file, hence the create() before it.
    ASSERT_EQ (::truncate (path ("huge.xml").getFullPathName().toRawUTF8(), ExternalXml::maxFileBytes + 1), 0);

    EXPECT_EQ (ExternalXml::readRegularFile (path ("plain.xml")), juce::String ("<a/>"));
    EXPECT_EQ (ExternalXml::readRegularFile (path ("link.xml")), juce::String ("<a/>"));

    // A refusal is an empty optional, which keeps it apart from a file that was read and has no
    // text.
    for (auto* refused : { "missing.xml", "fifo.xml", "zero.xml", "huge.xml" })
        EXPECT_FALSE (ExternalXml::readRegularFile (path (refused)).has_value()) << refused;

    folder.deleteRecursively();
}
