// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/TEDSJson.h"
#include "tests/library/UnitFolder.h"
#include "tests/support/TedsBits.h"

#include <thread>

using vorn::test::makeUnit;
using vorn::test::TedsBits;
using vorn::test::UnitFolder;

namespace
{
// Fills a GuardedBuffer from end to end, so a byte that differs from it shows that something was
// written there.
constexpr char guard = '#';

/** A buffer with guard bytes on both sides, to catch a write outside it. */
struct GuardedBuffer
{
    // The 16 extra bytes are two guards of 8. A size of 0 is allowed: data() then points at the
    // rear guard, so writing even a lone terminating zero shows up.
    explicit GuardedBuffer (size_t sizeToUse)
        : size (sizeToUse)
        , storage (sizeToUse + 16, guard)
    {
    }

    char* data() { return storage.data() + 8; }
    // Reads up to the first zero byte, so call it only after the library has put a terminated text
    // into the buffer.
    juce::String text() { return juce::String::fromUTF8 (data()); }

    bool guardsIntact() const
    {
        // Walks both guards inwards from the outer ends: i = 0 tests the first and last byte of
        // storage, i = 7 the two bytes next to the usable part.
        for (size_t i = 0; i < 8; ++i)
            if (storage[i] != guard || storage[storage.size() - 1 - i] != guard)
                return false;

        return true;
    }

    // Stricter than guardsIntact(): the usable part must still hold the fill too, so a cut text or
    // a single zero counts as a write.
    bool untouched() const
    {
        for (auto c : storage)
            if (c != guard)
                return false;

        return true;
    }

    // The size the library is told about, which is 16 less than storage.size().
    size_t size;
    std::vector<char> storage;
};

/** The unit with an A module whose input 0 holds this data sheet (none: no TEDS memory). */
juce::File addUnitWithTeds (UnitFolder& units, std::optional<juce::MemoryBlock> teds)
{
    // Input 0 is the first input of the module in slot 0. The unit object may go when this
    // function returns, since the tests work on the file that add() wrote.
    auto unit = makeUnit (ModuleType::aModule, 0);
    unit->setTeds (0, std::move (teds));
    return units.add (*unit);
}

// Asks for the length first and then reads with a buffer of just that size. A channel without a
// readable data sheet gives an empty string, so callers that need a text must check for that.
juce::String readTeds (int channel = 0)
{
    size_t required = 0;

    if (TYX_getTEDSProperties (channel, nullptr, 0, &required) != TYX_BUFFER_TOO_SMALL)
        return {};

    // The reported length leaves out the terminating zero, hence the extra byte.
    std::vector<char> text (required + 1);
    EXPECT_EQ (TYX_getTEDSProperties (channel, text.data(), text.size(), nullptr), TYX_OK);
    return juce::String::fromUTF8 (text.data());
}

// Basic TEDS, then template 27 with every select bit 1 (the raw values matter only in
// that they decode to something).
juce::MemoryBlock template27Block()
{
    TedsBits bits;
    // Basic TEDS takes 64 bits: 14 + 15 + 5 + 6 + 24. The tests read 0x1234 back as the
    // manufacturer ID and 4567 as the serial number.
    bits.put (0x1234, 14).put (77, 15).put (2, 5).put (3, 6).put (4567, 24);
    bits.put (0, 2).put (27, 8);

    // Each pair is a width in bits and a raw value. The order is the layout of the template, so a
    // wrong width shifts all the fields after it.
    const std::pair<int, juce::uint64> fields[] = {
        { 1, 1 },
        { 2, 2 },
        { 1, 1 },
        { 16, 5000 },
        { 16, 20000 },
        { 8, 100 },
        { 2, 1 },
        { 1, 1 },
        { 10, 1023 },
        { 2, 2 },
        { 2, 1 },
        { 8, 200 },
        { 1, 1 },
        { 1, 1 },
        { 7, 100 },
        { 8, 128 },
        { 7, 50 },
        { 8, 77 },
        { 8, 60 },
        { 8, 90 },
        { 6, 33 },
        { 8, 250 },
        { 1, 1 },
        { 16, 10000 },
        { 15, 1 | (2 << 5) | (3 << 10) },
        { 12, 365 },
        { 11, 2047 },
    };

    // The pairs hold the width first, while put() takes the value first.
    for (const auto& [length, raw] : fields)
        bits.put (raw, length);

    return bits.data();
}

// A data sheet as the library writes it was stored once, byte for byte, in
// tests/library/teds-texts: programs parse this text, so it must never change.
juce::File storedText (const juce::String& name)
{
    // Only builds the path and doesn't look for the file, so it also serves to find the directory.
    return juce::File (VORN_SOURCE_DIR).getChildFile ("tests/library/teds-texts").getChildFile (name + ".json");
}

std::string readTedsBytes (int channel)
{
    // Unlike readTeds(), this keeps the exact bytes and takes the length from the library, so a
    // wrong reported length shows up as a different text. The fixed buffer has to hold the longest
    // text and its zero; enlarge it if a sheet ever needs more.
    size_t required = 0;
    std::vector<char> text (16384);
    EXPECT_EQ (TYX_getTEDSProperties (channel, text.data(), text.size(), &required), TYX_OK) << channel;
    return std::string (text.data(), required);
}

void expectStoredText (const juce::String& name, const std::string& text)
{
    const auto file = storedText (name);
    // A failed ASSERT leaves only this helper, not the test that called it, so the remaining
    // sheets are still compared.
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored));
    EXPECT_EQ (text, stored.toString().toStdString()) << name;
}

/** Data sheets built by hand, each beside the name of its stored text. */
std::vector<std::pair<juce::String, juce::MemoryBlock>> handBuiltDataSheets()
{
    // The names are file names in teds-texts. A new sheet needs its stored text beside the others,
    // and its name must not contain "-input-", which marks the texts of shipped units.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> sheets;
    sheets.emplace_back ("all-zeros", juce::MemoryBlock (128, true));
    sheets.emplace_back ("template27-every-case", template27Block());

    // Basic TEDS, then two microphones: every select bit 0, then every select bit 1.
    TedsBits two;
    two.put (43, 14).put (1, 15).put (5, 5).put (1, 6).put (99, 24);
    two.put (0, 2).put (27, 8).put (0, 1).put (1234, 16).put (200, 8).put (3, 2).put (0, 1).put (3, 2).put (1, 2).put (17, 8);
    // The three 5-bit values 31, 30 and 29 lie above 26, the last letter of the alphabet, so the
    // stored text also fixes how such initials are written.
    two.put (0, 1).put (1, 1).put (9000, 16).put (31 | (30 << 5) | (29 << 10), 15).put (4095, 12).put (1, 11);
    // The second microphone starts with its own selector and template number. Only 44 bits of
    // fields follow here, against the 186 that template27Block() puts.
    two.put (0, 2).put (27, 8).put (1, 1).put (3, 2).put (0, 1).put (0, 16).put (65535, 16).put (255, 8);
    sheets.emplace_back ("two-microphones", two.data());

    // All ones but the first bit: decoded, though the selector then ends it.
    juce::MemoryBlock ones (128);
    ones.fillWith (0xff);
    // The first bit of a sheet is the lowest bit of byte 0, which is the one 0xfe clears.
    ones[0] = (char) 0xfe;
    sheets.emplace_back ("nearly-all-ones", ones);

    // Basic TEDS and a template-27 header, then every bit 1 (every case, every field
    // at its largest) or random bits from a fixed seed.
    const auto microphoneThen = [] (const std::function<int()>& nextBit)
    {
        TedsBits bits;
        // Alternating bits in the first two fields, then 26 in the letter field and the largest
        // values that 6 and 24 bits can hold. With the 10 bits of the template header this makes
        // 74 bits.
        bits.put (0x2aaa, 14).put (0x5555, 15).put (26, 5).put (63, 6).put (0xffffff, 24).put (0, 2).put (27, 8);

        // Fills the sheet up to 128 bytes, which is 1024 bits, so nextBit is called 950 times for
        // each sheet.
        while (bits.bitPosition() < 128 * 8)
            bits.put ((juce::uint64) nextBit(), 1);

        return bits.data();
    };

    sheets.emplace_back ("microphone-all-ones", microphoneThen ([]
                                                                { return 1; }));
    // One generator runs through all six sheets, so each sheet depends on the draws before it.
    // Another seed, another header length or an extra draw changes the sheets, and their stored
    // texts no longer match.
    juce::Random random (20250101);

    for (int n = 1; n <= 6; ++n)
        sheets.emplace_back ("random-" + juce::String (n), microphoneThen ([&random]
                                                                           { return random.nextBool() ? 1 : 0; }));

    return sheets;
}
} // namespace

TEST (LibraryTEDS, AnAllZeroDataSheetGivesThisTextWordForWord)
{
    // The order matters here and in the other tests with a UnitFolder: the folder sets the
    // environment variable, the unit file is written, and only then does TYX_initialize() look for
    // units. The folder's destructor shuts the library down, so the next test starts afresh.
    UnitFolder units;
    addUnitWithTeds (units, juce::MemoryBlock (128, true));
    TYX_initialize();

    // Written out here rather than read from a file, so the layout can be seen: two-space indents,
    // CR LF between lines, none after the last brace, a space for version letter 0 and an empty
    // list on one line.
    const juce::String expected = "{\r\n"
                                  "  \"BasicTEDS\": [\r\n"
                                  "    {\r\n"
                                  "      \"Property\": \"Manufacturer ID\",\r\n"
                                  "      \"Value\": 0\r\n"
                                  "    },\r\n"
                                  "    {\r\n"
                                  "      \"Property\": \"Model number\",\r\n"
                                  "      \"Value\": 0\r\n"
                                  "    },\r\n"
                                  "    {\r\n"
                                  "      \"Property\": \"Version letter\",\r\n"
                                  "      \"Value\": \" \"\r\n"
                                  "    },\r\n"
                                  "    {\r\n"
                                  "      \"Property\": \"Version number\",\r\n"
                                  "      \"Value\": 0\r\n"
                                  "    },\r\n"
                                  "    {\r\n"
                                  "      \"Property\": \"Serial number\",\r\n"
                                  "      \"Value\": 0\r\n"
                                  "    }\r\n"
                                  "  ],\r\n"
                                  "  \"Transducers\": []\r\n"
                                  "}";

    EXPECT_EQ (readTeds(), expected);
}

TEST (LibraryTEDS, ATemplate27DataSheetListsItsFieldsWithUnitsAndReciprocals)
{
    UnitFolder units;
    addUnitWithTeds (units, template27Block());
    TYX_initialize();

    const auto text = readTeds();
    ASSERT_TRUE (text.isNotEmpty());
    EXPECT_TRUE (text.endsWith ("\r\n}"));
    // With the CR LF pairs taken out, any CR or LF still found stood alone.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends with CR LF";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1) << "every line ends with CR LF";

    const auto json = juce::JSON::parse (text);
    auto* root = json.getDynamicObject();
    ASSERT_TRUE (root != nullptr);
    // A parsed object keeps its members in the order of the text, so the names at 0 and 1 check
    // the order as well as the presence.
    ASSERT_EQ (root->getProperties().size(), 2);
    EXPECT_EQ (root->getProperties().getName (0).toString(), "BasicTEDS");
    EXPECT_EQ (root->getProperties().getName (1).toString(), "Transducers");

    const auto basic = json["BasicTEDS"];
    ASSERT_EQ (basic.size(), 5);
    EXPECT_EQ (basic[0]["Value"], juce::var (0x1234));
    EXPECT_EQ (basic[4]["Property"].toString(), "Serial number");
    EXPECT_EQ (basic[4]["Value"], juce::var (4567));

    const auto transducers = json["Transducers"];
    ASSERT_EQ (transducers.size(), 1);
    EXPECT_EQ (transducers[0]["TransducerName"].toString(), "Microphone with built-in preamplifier");

    const auto properties = transducers[0]["Properties"];
    ASSERT_EQ (properties.size(), 24);

    // The reciprocal checks in the loop run only for rows that have such members; this count makes
    // sure that they ran.
    int withReciprocal = 0;

    for (int i = 0; i < properties.size(); ++i)
    {
        auto* row = properties[i].getDynamicObject();
        ASSERT_TRUE (row != nullptr);
        const auto& members = row->getProperties();
        const auto name = properties[i]["Property"].toString();

        // The fixed members first, then Units, then the reciprocal pair.
        juce::StringArray keys;
        for (int m = 0; m < members.size(); ++m)
            keys.add (members.getName (m).toString());

        juce::StringArray expected { "Property", "Description", "Value" };
        if (members.contains ("Units"))
            expected.add ("Units");
        if (members.contains ("InverseFriendlyValue"))
            expected.addArray ({ "InverseFriendlyValue", "InverseUnits" });
        // Compares the order as well as the names, so a member that is moved, added or left out
        // fails here.
        EXPECT_EQ (keys, expected) << name;

        if (members.contains ("InverseFriendlyValue"))
        {
            ++withReciprocal;
            EXPECT_EQ (properties[i]["Units"].toString(), "V/Pa") << name;
            EXPECT_EQ (properties[i]["InverseUnits"].toString(), "Pa/V") << name;
        }

        if (name == "%CalPeriod")
        {
            EXPECT_FALSE (members.contains ("Units"));
            EXPECT_EQ (properties[i]["Value"], juce::var (365)) << "an integer field is a JSON number";
        }

        // A field's display text, not its raw number.
        if (name == "%CalInitials")
        {
            // The raw value is 1 + (2 << 5) + (3 << 10) = 3137: three 5-bit letters, lowest bits
            // first, with 1 for A, 2 for B and 3 for C.
            EXPECT_EQ (properties[i]["Value"], juce::var ("ABC"));
        }

        if (name == "%Sign")
        {
            EXPECT_EQ (properties[i]["Value"], juce::var ("Negative"));
        }

        if (name == "%TF_KPq")
        {
            // A missing member would also read as an empty string in the next check, so its
            // presence has to be tested by itself.
            EXPECT_TRUE (members.contains ("Units")) << "an empty unit is still written";
            EXPECT_EQ (properties[i]["Units"].toString(), "");
        }
    }

    EXPECT_EQ (withReciprocal, 2) << "the two sensitivity rows";
}

TEST (LibraryTEDS, TheTextGoesIntoTheBufferOnlyWhenItFitsWithItsZero)
{
    UnitFolder units;
    addUnitWithTeds (units, template27Block());
    TYX_initialize();

    size_t length = 0;
    ASSERT_EQ (TYX_getTEDSProperties (0, nullptr, 0, &length), TYX_BUFFER_TOO_SMALL);
    ASSERT_GT (length, 100u);
    const auto text = readTeds();
    // Fixes what the length means: UTF-8 bytes without the terminating zero.
    ASSERT_EQ ((size_t) text.getNumBytesAsUTF8(), length);

    struct Case
    {
        const char* name;
        size_t size;
        bool nullBuffer;
        int result;
    };

    // For a text of 1000 bytes, sizes 999 and 1000 are too small and 1001 is enough. The last case
    // shows that the result follows from the claimed size even when the buffer is null.
    const Case cases[] = {
        { "one byte less than the text", length - 1, false, TYX_BUFFER_TOO_SMALL },
        { "exactly the text, no room for the zero", length, false, TYX_BUFFER_TOO_SMALL },
        { "the text and its zero", length + 1, false, TYX_OK },
        { "much more room", length + 100, false, TYX_OK },
        { "no buffer and no size", 0, true, TYX_BUFFER_TOO_SMALL },
        { "no buffer but room claimed", length + 1, true, TYX_OK },
    };

    for (const auto& c : cases)
    {
        GuardedBuffer buffer (c.size);
        // A value the library would not report, so the check below proves that the length is
        // written in each case, also when the text doesn't fit.
        size_t required = 12345;
        EXPECT_EQ (TYX_getTEDSProperties (0, c.nullBuffer ? nullptr : buffer.data(), c.size, &required), c.result) << c.name;
        EXPECT_EQ (required, length) << c.name;
        EXPECT_TRUE (buffer.guardsIntact()) << c.name;

        if (c.result == TYX_OK && ! c.nullBuffer)
        {
            EXPECT_EQ (buffer.text(), text) << c.name;
        }
        else
        {
            // A text that doesn't fit is not cut: not one byte is written. In the null cases the
            // buffer was never passed on, so this holds by itself.
            EXPECT_TRUE (buffer.untouched()) << c.name << ": the buffer must be left alone";
        }
    }
}

TEST (LibraryTEDS, NoMemoryOrAFailedRequestLeavesTheLengthAlone)
{
    UnitFolder units;
    auto file = addUnitWithTeds (units, std::nullopt);
    TYX_initialize();

    struct Case
    {
        size_t size;
        const char* expected;
    };

    // The message has 24 characters, so 25 is an exact fit. Size 5 leaves room for "TEDS" and the
    // zero, size 1 for the zero alone. Unlike a data sheet, this message is cut to fit.
    const Case cases[] = { { 64, "TEDS device not detected" }, { 25, "TEDS device not detected" }, { 5, "TEDS" }, { 1, "" } };

    for (const auto& c : cases)
    {
        GuardedBuffer buffer (c.size);
        size_t required = 12345;
        EXPECT_EQ (TYX_getTEDSProperties (0, buffer.data(), c.size, &required), TYX_NO_TEDS_DEVICE) << c.size;
        EXPECT_EQ (buffer.text(), c.expected) << c.size;
        EXPECT_EQ (required, 12345u) << c.size;
        EXPECT_TRUE (buffer.guardsIntact()) << c.size;
    }

    // With size 0 there is no room even for the zero, so nothing may be written.
    GuardedBuffer none (0);
    EXPECT_EQ (TYX_getTEDSProperties (0, none.data(), 0, nullptr), TYX_NO_TEDS_DEVICE);
    EXPECT_TRUE (none.untouched());

    EXPECT_EQ (TYX_getTEDSProperties (2, nullptr, 0, nullptr), TYX_NO_TEDS_DEVICE) << "a null buffer is fine too";
    EXPECT_EQ (TYX_getTEDSProperties (4, nullptr, 0, nullptr), TYX_INVALID_INPUT_CHANNEL) << "no module holds input 4";

    // The A module leaves behind the library's back: the unit refuses the request.
    UnitFolder::change (file, [] (SimulatedUnit& unit)
                        { unit.setModule (0, 0); });
    // A refused request differs from a missing TEDS memory: it writes no message into the buffer,
    // and the reason is found through TYX_getErrorString().
    GuardedBuffer buffer (64);
    size_t required = 12345;
    EXPECT_EQ (TYX_getTEDSProperties (0, buffer.data(), buffer.size, &required), TYX_REQUEST_FAILED);
    EXPECT_EQ (required, 12345u);
    EXPECT_TRUE (buffer.untouched());

    // Read before any other request, because one that works empties the error text.
    char error[128] = {};
    TYX_getErrorString (error, sizeof (error));
    EXPECT_TRUE (juce::String (error).startsWith ("Error getting TEDS 0: Error ")) << error;
}

TEST (LibraryTEDS, TheErrorTextIsCutToTheBuffer)
{
    UnitFolder units;
    auto file = addUnitWithTeds (units, std::nullopt);
    TYX_initialize();

    UnitFolder::change (file, [] (SimulatedUnit& unit)
                        { unit.setModule (0, 0); });
    int gain = 0;
    // Only needed to fail, so that there is an error text to read. Input 3 is the last input of
    // the module that was just removed.
    ASSERT_EQ (TYX_getInputGain (3, &gain), TYX_REQUEST_FAILED);

    // The whole text, as the reference for the cut ones. Reading doesn't clear it, so the loop can
    // ask for it again with each size.
    char full[128] = {};
    TYX_getErrorString (full, sizeof (full));
    const juce::String text (full);
    ASSERT_TRUE (text.startsWith ("Error getting MIC gain 3: Error ")) << full;

    // A buffer of n bytes gets the first n - 1 characters and a zero: size 10 gives "Error get".
    // The size equal to the length loses the last character, and one more byte gives the whole
    // text. Characters can stand for bytes here as long as the text is ASCII.
    for (size_t size : { (size_t) 1, (size_t) 2, (size_t) 10, (size_t) text.length(), (size_t) text.length() + 1 })
    {
        GuardedBuffer buffer (size);
        TYX_getErrorString (buffer.data(), size);
        EXPECT_EQ (buffer.text(), text.substring (0, (int) size - 1)) << size;
        EXPECT_TRUE (buffer.guardsIntact()) << size;
    }

    GuardedBuffer none (0);
    TYX_getErrorString (none.data(), 0);
    // The claimed 10 bytes must not lead to a write through the null pointer.
    TYX_getErrorString (nullptr, 10);
    EXPECT_TRUE (none.untouched());

    // A request that works empties it again.
    UnitFolder::change (file, [] (SimulatedUnit& unit)
                        { unit.setModule (0, ModuleType::aModule); });
    EXPECT_EQ (TYX_getInputGain (3, &gain), TYX_OK);
    TYX_getErrorString (full, sizeof (full));
    EXPECT_STREQ (full, "");
}

TEST (LibraryTEDS, EveryShippedUnitsDataSheetsKeepTheirStoredText)
{
    const auto files = juce::File (VORN_SOURCE_DIR).getChildFile ("simulator/units").findChildFiles (juce::File::findFiles, false, "*.xml");
    ASSERT_FALSE (files.isEmpty());
    int texts = 0;

    for (const auto& file : files)
    {
        juce::String error;
        auto unit = SimulatedUnit::fromXml (file.loadFileAsString(), error);
        ASSERT_NE (unit, nullptr) << error;

        // Made anew for each file, so the library is shut down and the folder removed before the
        // next unit; otherwise the units would be mixed up.
        UnitFolder units;
        units.add (*unit, file.getFileName());
        TYX_initialize();

        for (int channel = 0; channel < 64; ++channel)
        {
            // With no buffer and no size, an input that has a data sheet answers "too small". Any
            // other result means there is no text to compare, such as an input without TEDS memory
            // or a channel the unit doesn't have.
            if (TYX_getTEDSProperties (channel, nullptr, 0, nullptr) != TYX_BUFFER_TOO_SMALL)
                continue;

            expectStoredText (file.getFileNameWithoutExtension() + "-input-" + juce::String (channel), readTedsBytes (channel));
            ++texts;
        }
    }

    // Catches the opposite case to expectStoredText(): there a text without a stored file fails,
    // here a stored file that no unit gives any more. The name "x" only leads to the directory; no
    // such file is needed.
    EXPECT_EQ (texts, storedText ("x").getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*-input-*.json"))
        << "every stored text of a shipped unit is still given";
}

TEST (LibraryTEDS, HandBuiltDataSheetsKeepTheirStoredText)
{
    for (const auto& [name, sheet] : handBuiltDataSheets())
    {
        // A fresh folder and library for each sheet, so input 0 can't still hold the one before.
        UnitFolder units;
        addUnitWithTeds (units, sheet);
        TYX_initialize();
        expectStoredText (name, readTedsBytes (0));
    }
}

TEST (LibraryTEDS, TextsAreQuotedAsJucesFormatterQuotesThem)
{
    // Every character below 300 and some far above, beyond the 16-bit range too.
    juce::String text;

    // Starts at 1 because a zero would end the string. The range takes in the control characters,
    // the quote and the backslash, which need escaping.
    for (juce::juce_wchar c = 1; c < 300; ++c)
        text += juce::String::charToString (c);

    // Values around the limits of the encodings: 0x7ff and 0x800 lie on either side of the step
    // from two to three UTF-8 bytes, 0xffff and 0x10000 on either side of the step to four, and
    // 0x10ffff is the last code point.
    for (const juce::juce_wchar c : { 0x7ff, 0x800, 0xfffd, 0xffff, 0x10000, 0x1f600, 0x10ffff })
        text += juce::String::charToString (c);

    for (const auto& sample : { juce::String(), juce::String ("% Sens@Ref[\"01\"]"), juce::String ("a\\b"), text })
    {
        // appendQuoted() adds to what is there, so each sample needs an empty string.
        std::string quoted;
        TEDSJson::appendQuoted (quoted, sample);
        EXPECT_EQ (quoted, juce::JSON::toString (sample).toStdString());
    }
}

TEST (LibraryTEDS, DataSheetsDecodeOnSeveralThreadsAtOnce)
{
    // The field descriptions are shared by every decoder: callers on several threads
    // read them at once.
    const auto sheet = template27Block();

    // What one thread found. Each thread writes only to its own Run, so no lock is needed, and the
    // checks wait until the threads are done.
    struct Run
    {
        std::string first;
        int differing = 0;
    };

    // Has its full size before the first thread starts: the threads keep references to the
    // elements, which growing the vector would break.
    std::vector<Run> runs (4);
    std::vector<std::thread> threads;

    for (auto& run : runs)
        threads.emplace_back ([&sheet, &run]
                              {
                                  for (int i = 0; i < 100; ++i)
                                  {
                                      // Each round decodes the sheet twice, once for the JSON text
                                      // and once for the tree, so both ways of reading the shared
                                      // descriptions overlap between threads.
                                      TEDS teds (sheet);
                                      std::string text;
                                      TEDSJson::write (teds, text);
                                      juce::ValueTree tree;
                                      TEDS (sheet).createTree (tree);

                                      // The first text is what the later rounds of this thread are
                                      // held against; whether it is right is checked after the
                                      // join.
                                      if (i == 0)
                                          run.first = text;
                                      else if (text != run.first || tree.getNumChildren() != 6)
                                          ++run.differing;
                                  } });

    // The runs may be read only after this, and a std::thread destroyed while still joinable would
    // end the program.
    for (auto& thread : threads)
        thread.join();

    // Decoded only now, so within this test the threads are the first to use the shared
    // descriptions.
    TEDS teds (sheet);
    std::string expected;
    ASSERT_TRUE (TEDSJson::write (teds, expected).wasOk());

    for (const auto& run : runs)
    {
        EXPECT_EQ (run.first, expected);
        EXPECT_EQ (run.differing, 0);
    }
}

TEST (LibraryTEDS, DescriptionsOfTheirOwnGiveTheSameText)
{
    // The writer keeps the fixed text of the shared descriptions; descriptions of
    // the same content built elsewhere get theirs made as they come.
    for (const auto& [name, sheet] : handBuiltDataSheets())
    {
        TEDS shared (sheet);
        std::string expected;
        ASSERT_TRUE (TEDSJson::write (shared, expected).wasOk()) << name;

        TEDS own (sheet);
        // createCopy() makes a deep copy: equal content in a different object, so the writer can't
        // recognise it as the shared one. Only the Basic TEDS part is replaced.
        own.basicTEDS = own.basicTEDS.createCopy();
        std::string text;
        ASSERT_TRUE (TEDSJson::write (own, text).wasOk()) << name;
        EXPECT_EQ (text, expected) << name;
    }
}
