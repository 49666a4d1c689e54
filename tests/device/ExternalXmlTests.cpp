// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ExternalXml.h"
#include "tests/support/HostileXml.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

TEST (ExternalXml, BuildsWhatTheFrameworkWouldOfAWellFormedFile)
{
    // Attribute and child order, text and CDATA, comments and declarations skipped,
    // entities and references decoded: as the framework's parser has them.
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                              "<!-- saved -->\r\n"
                              "<VornTyxSession TyxModel=\"Tyx-A2\" ClockSource=\"1\">\r\n"
                              "  <Inputs><Input MicGain=\"10\" ConstantCurrent=\"0\"/><Input MicGain=\"1\"/></Inputs>\r\n"
                              "  <?tool ignored?><Note text=\"a &amp; b &lt;c&gt; &#10;line &#x263A;\">some <![CDATA[<raw>]]> text</Note>\r\n"
                              "  <Outputs/>\r\n"
                              "</VornTyxSession>\r\n";

    juce::String error;
    // Both parsers get the same text, so the framework's tree serves as the expected result.
    const auto ours = ExternalXml::parse (text, error);
    const auto framework = juce::parseXML (text);

    ASSERT_NE (ours, nullptr) << error;
    ASSERT_NE (framework, nullptr);
    // With false, the order of attributes counts as well.
    EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false)) << ours->toString() << "\n"
                                                                << framework->toString();
    // Checked against a fixed text too, since a comparison of two trees cannot show a mistake that
    // both parsers share. The reference &#10; must become a line feed, and &#x263A; the three
    // bytes at the end.
    EXPECT_EQ (ours->getChildByName ("Note")->getStringAttribute ("text"), juce::String::fromUTF8 ("a & b <c> \nline \xe2\x98\xba"));
}

TEST (ExternalXml, LimitsHoldAtTheirValueAndRefuseOneMore)
{
    const auto repeated = [] (const char* text, int times)
    { return juce::String::repeatedString (text, times); };

    // Numbers the attributes, because a repeated name would make the text malformed whatever the
    // limit: a count of 2 gives <r a0='1' a1='1'/>.
    const auto attributes = [] (int count)
    {
        juce::String text ("<r");

        for (int i = 0; i < count; ++i)
            text << " a" << i << "='1'";

        return text + "/>";
    };

    // A count of 3 gives <r><n1/><n2/></r>, which is three different names with the root's.
    const auto names = [] (int count)
    {
        juce::String text ("<r>");

        // The root's own name is one of them.
        for (int i = 1; i < count; ++i)
            text << "<n" << i << "/>";

        return text + "</r>";
    };

    struct Case
    {
        const char* name;
        juce::String text;
        bool refused;
    };

    // The root counts as an element, so the text at the limit has one child fewer than
    // maxElements. The texts follow the constants but the numbers in the case names do not:
    // whoever changes a limit has to change the names by hand.
    const Case cases[] = {
        { "256 levels", repeated ("<a>", ExternalXml::maxNesting) + repeated ("</a>", ExternalXml::maxNesting), false },
        { "257 levels", repeated ("<a>", ExternalXml::maxNesting + 1) + repeated ("</a>", ExternalXml::maxNesting + 1), true },
        { "1,000 attributes", attributes (ExternalXml::maxAttributes), false },
        { "1,001 attributes", attributes (ExternalXml::maxAttributes + 1), true },
        { "1,000,000 elements", "<r>" + repeated ("<e/>", ExternalXml::maxElements - 1) + "</r>", false },
        { "1,000,001 elements", "<r>" + repeated ("<e/>", ExternalXml::maxElements) + "</r>", true },
        { "10,000 names", names (ExternalXml::maxNames), false },
        { "10,001 names", names (ExternalXml::maxNames + 1), true },
        { "empty", "", true },
        { "only a declaration", "<?xml version='1.0'?>", true },
        { "two roots", "<r/><r/>", true },
    };

    for (const auto& c : cases)
    {
        // New in each round, so that a message from one case cannot pass for that of the next.
        juce::String error;
        const auto xml = ExternalXml::parse (c.text, error);
        EXPECT_EQ (xml == nullptr, c.refused) << c.name << ": " << error;
        // The message must agree with the result both ways: a refusal gives a reason, and a
        // success leaves the text empty.
        EXPECT_EQ (error.isNotEmpty(), c.refused) << c.name;
    }
}

TEST (ExternalXml, HostileTextsAreRefusedQuickly)
{
    for (const auto& c : vorn::test::makeHostileXml ("<r", "</r>"))
    {
        juce::String error;
        // Declared outside the timed call, so that the result can be checked once the clock has
        // stopped.
        std::unique_ptr<juce::XmlElement> xml;
        const auto seconds = vorn::test::secondsFor ([&]
                                                     { xml = ExternalXml::parse (c.text, error); });

        EXPECT_EQ (xml == nullptr, c.refused) << c.name << ": " << error;
        // The bound holds for accepted texts as well as for refused ones.
        EXPECT_LT (seconds, vorn::test::hostileReadBoundSeconds) << c.name;
        // The size is rounded down to whole KiB, so a text under 1024 bytes is shown as 0.
        std::cout << c.name << ": " << (c.text.getNumBytesAsUTF8() / 1024) << " KiB, " << juce::roundToInt (seconds * 1000.0)
                  << " ms" << (error.isEmpty() ? juce::String() : ", " + error) << std::endl;
    }
}

TEST (ExternalXml, OnlyRegularFilesOfBoundedSizeAreRead)
{
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto path = [&] (const char* name)
    { return folder.getChildFile (name); };

    ASSERT_TRUE (path ("plain.xml").replaceWithText ("<a/>"));
    ASSERT_EQ (::symlink (path ("plain.xml").getFullPathName().toRawUTF8(), path ("link.xml").getFullPathName().toRawUTF8()), 0);
    // Nobody ever writes to this FIFO, so a reader that opened it in the ordinary blocking way
    // would hang the test.
    ASSERT_EQ (::mkfifo (path ("fifo.xml").getFullPathName().toRawUTF8(), 0600), 0);
    // Reading the zero device never comes to an end, so a reader that went on to the end of the
    // file would not return.
    ASSERT_EQ (::symlink ("/dev/zero", path ("zero.xml").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (path ("huge.xml").create());
    // Growing the file by truncate gives it a size one byte over the limit without any data being
    // written.
    ASSERT_EQ (::truncate (path ("huge.xml").getFullPathName().toRawUTF8(), ExternalXml::maxFileBytes + 1), 0);

    // The link leads to a plain file and is followed, so being a link is no reason for refusal.
    for (auto* readable : { "plain.xml", "link.xml" })
        EXPECT_NE (ExternalXml::readFile (path (readable)), nullptr) << readable;

    for (auto* refused : { "missing.xml", "fifo.xml", "zero.xml", "huge.xml" })
    {
        juce::String error;
        // Starts as true, so that the check below passes only if readFile itself sets it to false.
        bool readable = true;
        EXPECT_EQ (ExternalXml::readFile (path (refused), error, readable), nullptr) << refused;
        EXPECT_FALSE (readable) << refused;
    }

    folder.deleteRecursively();
}
