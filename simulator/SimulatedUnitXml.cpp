// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUnitState.h"

#include <algorithm>
#include <iterator>

// The unit file: the state as XML and back. Whatever a file holds is checked before
// the state takes it.
using namespace SimulatedUnitLayout;

namespace
{
// Unit-file names of SimulatedUnit::HostAccess, in its order.
const juce::String hostAccessNames[] { "normal", "noPermission", "kernelDriver" };

// The digits argument is a minimum width, not a limit: hex (5, 2) gives "0x05", while a value with
// more digits than asked for is written whole. The uint32 parameter widens to int64 without a
// sign, so no minus or extra f digits can appear.
juce::String hex (juce::uint32 value, int digits = 0)
{
    auto text = juce::String::toHexString ((juce::int64) value);
    return "0x" + (digits > 0 ? text.paddedLeft ('0', digits) : text);
}

// A number counts only as its whole text: no blanks around it.
std::optional<juce::int64> parseNumber (const juce::String& text)
{
    auto t = text;

    if (t.isEmpty())
        return {};

    // The sign comes off before the base is chosen, so "-0x10" reads as -16. A second minus stays
    // in the text and fails the digit check.
    const bool negative = t.startsWithChar ('-');

    if (negative)
        t = t.substring (1);

    juce::int64 value = 0;

    if (t.startsWithIgnoreCase ("0x"))
    {
        t = t.substring (2);

        // containsOnly accepts an empty string, so a bare "0x" has to be refused separately.
        // Sixteen digits fill the 64 bits exactly; a seventeenth would push the first ones out.
        if (t.isEmpty() || t.length() > 16 || ! t.containsOnly ("0123456789abcdefABCDEF"))
            return {};

        value = t.getHexValue64();
    }
    else
    {
        // The largest number of 18 digits is just under 10^18 and fits an int64, while 19 digits
        // could overflow it. Leading zeros count towards the length.
        if (t.length() > 18 || ! t.containsOnly ("0123456789"))
            return {};

        value = t.getLargeIntValue();
    }

    // Sixteen hex digits can spell more than the largest int64: out of range, not
    // wrapped (and never negated, which would be undefined for the lowest value).
    if (value < 0)
        return {};

    return negative ? -value : value;
}

// Blanks are skipped wherever they stand, even between the two digits of a byte, so the line
// breaks and indents of toHex read back without trouble. Other characters, including the x of a
// "0x" prefix, make the result nullopt. Text without digits gives an empty block rather than
// nullopt, so callers also have to check the size.
std::optional<juce::MemoryBlock> parseHex (const juce::String& text)
{
    juce::MemoryBlock block;
    int nibbles = 0;
    juce::uint8 current = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (juce::CharacterFunctions::isWhitespace (c))
            continue;

        const auto digit = juce::CharacterFunctions::getHexDigitValue (c);

        if (digit < 0)
            return {};

        // The high digit comes first. current needs no reset between bytes because the cast drops
        // the older digit: for "4830", 0x48 is appended, then 3 makes it 0x83 and 0 makes it 0x30,
        // which is appended next.
        current = (juce::uint8) ((current << 4) | digit);

        if (++nibbles % 2 == 0)
            block.append (&current, 1);
    }

    // An odd count means that half a byte is left over; the text is refused rather than cut short.
    if (nibbles % 2 != 0)
        return {};

    return block;
}

juce::String toHex (const void* data, size_t size)
{
    // Sixteen bytes a line keeps the unit files readable and diffable.
    juce::String text;
    auto bytes = static_cast<const juce::uint8*> (data);

    // jmin shortens the last line when size is not a multiple of 16, so the read stays inside the
    // data. A TEDS of 128 bytes takes 8 lines, a flash sector of 4096 takes 256.
    for (size_t i = 0; i < size; i += 16)
        text << "\n      " << juce::String::toHexString (bytes + i, (int) juce::jmin ((size_t) 16, size - i), 0);

    return text + "\n    ";
}

} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> SimulatedUnit::State::toXml() const
{
    const auto& s = *this;
    auto root = std::make_unique<juce::XmlElement> ("SimulatedUnit");
    root->setAttribute ("firmwareVersion", hex (s.firmwareVersion, 4));
    root->setAttribute ("factoryFirmwareVersion", hex (s.factoryFirmwareVersion, 4));
    root->setAttribute ("productId", hex (s.productId, 4));
    root->setAttribute ("configurations", (int) s.numConfigurations);

    // fromXml sets locationIdExplicit from the mere presence of this attribute. Writing a derived
    // location would therefore make it explicit at the next load.
    if (s.locationIdExplicit)
        root->setAttribute ("locationId", hex (s.locationId, 8));

    root->setAttribute ("clockSource", (int) s.clockSource);
    root->setAttribute ("lockStatus", (int) s.lockStatus);

    if (s.latencyMs > 0)
        root->setAttribute ("latency", s.latencyMs);

    // Without a value here getModuleStatus works the status out from the slot codes, for example 3
    // when both are 0. Writing that result would freeze it, and it would no longer follow the
    // modules.
    if (s.moduleStatus.has_value())
        root->setAttribute ("moduleStatus", hex (*s.moduleStatus, 2));

    // An empty list is still written, as an empty attribute, and reads back as an empty list. That
    // differs from no attribute, where getInterfaceClasses picks the classes by the number of
    // configurations.
    if (s.interfaceClasses.has_value())
    {
        juce::StringArray classes;

        for (auto c : *s.interfaceClasses)
            classes.add (hex (c, 2));

        root->setAttribute ("interfaceClasses", classes.joinIntoString (" "));
    }

    if (s.hostAccess != HostAccess::normal)
        root->setAttribute ("hostAccess", hostAccessNames[(size_t) s.hostAccess]);

    // Channels are numbered through both slots, as input() and output() count them. If slot 0 has
    // two inputs, the first input of slot 1 is channel 2.
    int firstInput = 0, firstOutput = 0;

    for (size_t slotIndex = 0; slotIndex < s.slots.size(); ++slotIndex)
    {
        const auto& slot = s.slots[slotIndex];
        auto* module = root->createNewChildElement ("Module");
        module->setAttribute ("slot", (int) slotIndex);
        module->setAttribute ("code", (int) slot.code);
        module->setAttribute ("actualType", (int) slot.actualType);
        module->setAttribute ("headphoneMonitor", (int) slot.headphoneMonitor);

        // Registers and sectors sit in maps ordered by address, so the same state gives the same
        // order of elements at each save.
        for (auto [address, value] : slot.registers)
        {
            auto* reg = module->createNewChildElement ("Register");
            reg->setAttribute ("address", hex (address, 2));
            reg->setAttribute ("value", hex (value, 4));
        }

        // Sectors that have never been stored are left out; readFlash answers 0xff for them. Five
        // digits hold the highest sector address of either flash, 0x3f000 here and 0xff000 in the
        // extended one.
        for (auto& [address, sector] : slot.flash)
        {
            auto* flash = module->createNewChildElement ("Flash");
            flash->setAttribute ("address", hex (address, 5));
            flash->addTextElement (toHex (sector.getData(), sector.getSize()));
        }

        for (size_t i = 0; i < slot.inputs.size(); ++i)
        {
            const auto& in = slot.inputs[i];
            // Inputs and outputs are children of the root, not of their module. Only the channel
            // number ties them to a slot, so it must match the order of the modules' channels.
            auto* input = root->createNewChildElement ("Input");
            input->setAttribute ("channel", firstInput + (int) i);
            input->setAttribute ("micGain", (int) in.micGain);
            input->setAttribute ("constantCurrent", (int) in.constantCurrent);

            if (in.teds.has_value())
                input->createNewChildElement ("TEDS")->addTextElement (toHex (in.teds->getData(), in.teds->getSize()));
        }

        for (size_t i = 0; i < slot.outputs.size(); ++i)
        {
            auto* output = root->createNewChildElement ("Output");
            output->setAttribute ("channel", firstOutput + (int) i);
            output->setAttribute ("ampGain", (int) slot.outputs[i].ampGain);
            // A negative limit is written as its 32-bit pattern, -1 as 0xffffffff, and fromXml
            // turns it back.
            output->setAttribute ("limit", hex ((juce::uint32) slot.outputs[i].limit, 6));
        }

        // Moves on only after both channel loops, which number this slot's channels from the old
        // values.
        firstInput += (int) slot.inputs.size();
        firstOutput += (int) slot.outputs.size();
    }

    root->createNewChildElement ("CalibrationBlock")->addTextElement (toHex (s.calibration.data(), s.calibration.size()));

    for (auto& [address, sector] : s.extendedFlash)
    {
        auto* flash = root->createNewChildElement ("ExtendedFlash");
        flash->setAttribute ("address", hex (address, 5));
        flash->addTextElement (toHex (sector.getData(), sector.getSize()));
    }

    return root;
}

namespace
{
// Reads one attribute as a number within [minimum, maximum]; a missing attribute keeps
// the value. Returns false and names the attribute in error when it does not parse.
template <typename T>
bool readAttribute (const juce::XmlElement& e, const char* name, juce::int64 minimum, juce::int64 maximum, T& value, juce::String& error)
{
    // The first error stands, so that several reads can be checked once.
    if (error.isNotEmpty())
        return false;

    // Absence counts as success, so a caller that needs the attribute has to test for it or start
    // from a value outside the range, such as -1.
    if (! e.hasAttribute (name))
        return true;

    auto parsed = parseNumber (e.getStringAttribute (name));

    // The range is checked on the int64, before the cast to T. With a maximum of 255, a 300 is
    // refused instead of wrapping to 44 in a byte. The bounds passed in must themselves fit T.
    if (! parsed.has_value() || *parsed < minimum || *parsed > maximum)
    {
        error = "<" + e.getTagName() + "> has an invalid " + juce::String (name) + " \"" + e.getStringAttribute (name) + "\"";
        return false;
    }

    value = (T) *parsed;
    return true;
}

// The channel that an <Input> or <Output> element names, looked up among the fitted
// modules' channels; nullptr, with the reason in error, when it names none.
template <typename Lookup>
auto findChannelOf (const juce::XmlElement& e, const char* kind, int& channel, juce::String& error, Lookup&& lookup) -> decltype (lookup (0))
{
    // A missing channel attribute passes this test and leaves the caller's -1 in place. The lookup
    // then finds nothing, so that case ends in the error below as well.
    if (! readAttribute (e, "channel", 0, 255, channel, error))
        return nullptr;

    auto* found = lookup (channel);

    if (found == nullptr)
        error = "<" + e.getTagName() + "> channel " + e.getStringAttribute ("channel") + " is not an " + kind + " of the fitted modules";

    return found;
}

// Stores one sector under its address. If two elements name the same address, the later one
// replaces the earlier.
bool readFlashSector (const juce::XmlElement& e, juce::uint32 size, std::map<juce::uint32, juce::MemoryBlock>& flash, juce::String& error)
{
    juce::uint32 address = 0;

    // The address is required because the initial 0 is itself a valid sector. The upper bound is
    // the start of the last sector: with a size of 0x40000 that is 0x3f000.
    if (! e.hasAttribute ("address") || ! readAttribute (e, "address", 0, size - sectorSize, address, error))
    {
        // Keeps the message of readAttribute if there is one; an empty error means that the
        // attribute was missing.
        error = error.isEmpty() ? "<" + e.getTagName() + "> has no address" : error;
        return false;
    }

    auto bytes = parseHex (e.getAllSubText());

    // readFlash looks sectors up by the address rounded down, so one stored under 0x1800 would
    // never be found. It also indexes the block without a size check, which is why the length must
    // be exact.
    if (address % sectorSize != 0 || ! bytes.has_value() || bytes->getSize() != sectorSize)
    {
        error = "<" + e.getTagName() + "> must hold one aligned sector of 4096 bytes in hexadecimal";
        return false;
    }

    flash[address] = *bytes;
    return true;
}

} // namespace

// Values are stored as they are read, so a false return leaves the earlier ones changed. Whatever
// the file omits keeps what this state already held; a load reproduces the saved state only when
// it starts from a default one.
bool SimulatedUnit::State::fromXml (const juce::XmlElement& root, juce::String& error)
{
    auto& s = *this;
    error.clear();

    if (! root.hasTagName ("SimulatedUnit"))
    {
        error = "the root element is not <SimulatedUnit>";
        return false;
    }

    // The results are ignored on purpose: after the first failure the later reads do nothing, and
    // one test of error covers the whole group.
    readAttribute (root, "firmwareVersion", 0, 0xffff, s.firmwareVersion, error);
    readAttribute (root, "factoryFirmwareVersion", 0, 0xffff, s.factoryFirmwareVersion, error);
    readAttribute (root, "productId", 0, 0xffff, s.productId, error);
    readAttribute (root, "configurations", 1, 2, s.numConfigurations, error);
    readAttribute (root, "locationId", 0, 0xffffffff, s.locationId, error);
    readAttribute (root, "clockSource", 0, 255, s.clockSource, error);
    readAttribute (root, "lockStatus", 0, 255, s.lockStatus, error);
    readAttribute (root, "latency", 0, maxLatencyMs, s.latencyMs, error);

    if (error.isNotEmpty())
        return false;

    s.locationIdExplicit = root.hasAttribute ("locationId");

    if (root.hasAttribute ("moduleStatus"))
    {
        juce::uint8 status = 0;

        if (! readAttribute (root, "moduleStatus", 0, 255, status, error))
            return false;

        s.moduleStatus = status;
    }

    if (root.hasAttribute ("interfaceClasses"))
    {
        juce::Array<juce::uint8> classes;

        // One blank or comma separates two entries. Two separators in a row leave an empty token
        // between them, which parseNumber refuses.
        for (auto& token : juce::StringArray::fromTokens (root.getStringAttribute ("interfaceClasses"), " ,", ""))
        {
            auto c = parseNumber (token);

            if (! c.has_value() || *c < 0 || *c > 255)
            {
                error = "<SimulatedUnit> has an invalid interfaceClasses entry \"" + token + "\"";
                return false;
            }

            classes.add ((juce::uint8) *c);
        }

        // Assigned only once the whole list has parsed, so a bad entry leaves the previous list
        // alone.
        s.interfaceClasses = classes;
    }

    if (root.hasAttribute ("hostAccess"))
    {
        const auto name = root.getStringAttribute ("hostAccess");
        const auto* found = std::find (std::begin (hostAccessNames), std::end (hostAccessNames), name);

        if (found == std::end (hostAccessNames))
        {
            error = "<SimulatedUnit> has an invalid hostAccess \"" + name + "\"";
            return false;
        }

        // The position in the table is the enum value: "noPermission" is found at index 1. The
        // comparison is case-sensitive.
        s.hostAccess = (HostAccess) std::distance (std::begin (hostAccessNames), found);
    }

    // Modules first: they decide which channels exist.
    for (auto* module : root.getChildWithTagNameIterator ("Module"))
    {
        int slot = -1;
        juce::uint8 code = 0;

        readAttribute (*module, "slot", 0, SimulatedUnit::numSlots - 1, slot, error);
        readAttribute (*module, "code", 0, 15, code, error);

        if (error.isNotEmpty())
            return false;

        // The range check above lets no negative number through, so -1 here can only mean that the
        // attribute was missing.
        if (slot < 0)
        {
            error = "<Module> has no slot";
            return false;
        }

        // Starts as the code, so a file needs actualType only where the two differ.
        auto actualType = code;

        if (! readAttribute (*module, "actualType", 0, 15, actualType, error))
            return false;

        // fit clears the slot and creates its channels, so it has to come before the registers,
        // flash, inputs and outputs are read. A second <Module> for the same slot starts it
        // afresh.
        s.fit (slot, code, actualType);
        auto& state = s.slots[(size_t) slot];

        if (! readAttribute (*module, "headphoneMonitor", 0, 255, state.headphoneMonitor, error))
            return false;

        for (auto* reg : module->getChildWithTagNameIterator ("Register"))
        {
            juce::uint8 address = 0;
            juce::uint16 value = 0;

            if (! reg->hasAttribute ("address") || ! reg->hasAttribute ("value"))
            {
                error = "<Register> needs an address and a value";
                return false;
            }

            readAttribute (*reg, "address", 0, 255, address, error);
            readAttribute (*reg, "value", 0, 0xffff, value, error);

            if (error.isNotEmpty())
                return false;

            // Overwrites single registers on top of those that fit may have set up for a TDM
            // module; addresses the file does not name keep those values.
            state.registers[address] = value;
        }

        for (auto* flash : module->getChildWithTagNameIterator ("Flash"))
            if (! readFlashSector (*flash, moduleFlashSize, state.flash, error))
                return false;
    }

    for (auto* input : root.getChildWithTagNameIterator ("Input"))
    {
        int channel = -1;
        // The pointer leads into the slot's vector. It stays valid because nothing fits a module
        // or resizes the channels after this point.
        auto* in = findChannelOf (*input, "input", channel, error, [&s] (int c)
                                  { return s.input (c); });

        if (in == nullptr)
            return false;

        readAttribute (*input, "micGain", 0, 255, in->micGain, error);
        readAttribute (*input, "constantCurrent", 0, 255, in->constantCurrent, error);

        if (error.isNotEmpty())
            return false;

        if (auto* teds = input->getChildByName ("TEDS"))
        {
            auto bytes = parseHex (teds->getAllSubText());

            // Empty text parses to an empty block, so it is the size test that refuses an empty
            // <TEDS>.
            if (! bytes.has_value() || bytes->getSize() != SimulatedUnit::tedsSize)
            {
                error = "<TEDS> of input " + juce::String (channel) + " must hold 128 bytes in hexadecimal";
                return false;
            }

            in->teds = *bytes;
        }
    }

    for (auto* output : root.getChildWithTagNameIterator ("Output"))
    {
        int channel = -1;
        auto* out = findChannelOf (*output, "output", channel, error, [&s] (int c)
                                   { return s.output (c); });

        if (out == nullptr)
            return false;

        // Held in 64 bits so that both spellings of a negative limit fit the range below. It
        // starts from the present limit, which a missing attribute therefore keeps.
        juce::int64 limit = out->limit;

        readAttribute (*output, "ampGain", 0, 255, out->ampGain, error);
        readAttribute (*output, "limit", std::numeric_limits<juce::int32>::min(), 0xffffffff, limit, error);

        if (error.isNotEmpty())
            return false;

        // Going through uint32 makes both spellings meet: -1 and 0xffffffff each become 0xffffffff
        // and then -1.
        out->limit = (juce::int32) (juce::uint32) limit;
    }

    if (auto* block = root.getChildByName ("CalibrationBlock"))
    {
        auto bytes = parseHex (block->getAllSubText());

        // The exact size matters because copyTo below must fill the whole array; a shorter block
        // would leave old bytes at its end.
        if (! bytes.has_value() || bytes->getSize() != SimulatedUnit::calibrationBlockSize)
        {
            error = "<CalibrationBlock> must hold 32 bytes in hexadecimal";
            return false;
        }

        // The bytes are taken over unchanged, so a saved block comes back as it was. toXml always
        // writes this element, and customName counts only in files without it.
        bytes->copyTo (s.calibration.data(), 0, s.calibration.size());
    }
    else if (root.hasAttribute ("customName"))
    {
        // A hand-written file may name the unit instead of giving the whole block.
        s.writeCustomName (root.getStringAttribute ("customName"));
    }

    // Sectors are added to those already held, replacing any at the same address.
    for (auto* flash : root.getChildWithTagNameIterator ("ExtendedFlash"))
        if (! readFlashSector (*flash, extendedFlashSize, s.extendedFlash, error))
            return false;

    return true;
}
