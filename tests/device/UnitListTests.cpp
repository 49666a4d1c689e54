// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeUsbBus.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedUnits.h"

#include "device/PollThread.h"
#include "device/TyxTModule.h"
#include "device/TyxXUInterfaces.h"
#include "simulator/SimulatedBus.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using vorn::test::FakeUsbBus;
using vorn::test::LogCapture;

namespace
{
// Tests how TyxXUInterfaces keeps its list of units, its current unit and their modules, on a fake
// bus whose arrivals and removals the test makes itself. Devices are put on the bus before start()
// or plugged in after it, and the outcome is read from the list, the captured log and the requests
// the simulated device recorded. Without a thread for arrivals a plugged unit is listed inside the
// call that plugs it; with one, it is listed once its modules are read and messages have been
// pumped. Change messages need pumping in both cases.
SimulatedUsbDevice::Ptr makeDevice (juce::uint32 location, juce::uint16 firmware = 0x4830, juce::uint8 slot0 = 1,
                                    juce::uint8 slot1 = 0)
{
    return new SimulatedUsbDevice (vorn::test::makeSimulatedUnit (location, firmware, slot0, slot1));
}

/** A list on a bus the test drives by hand. */
struct ListFixture
{
    ListFixture()
    {
        // The raw pointer is taken before ownership moves on. Moving a unique_ptr leaves the
        // object where it is, so bus stays valid once the list owns it.
        auto fake = std::make_unique<FakeUsbBus>();
        bus = fake.get();
        pending = std::move (fake);
    }

    // Call it once per fixture, since it gives the bus away and leaves pending null. Devices meant
    // to be there from the beginning go into bus->present before this call.
    TyxXUInterfaces& start()
    {
        list = std::make_unique<TyxXUInterfaces> (std::move (pending));
        return *list;
    }

    FakeUsbBus* bus = nullptr;
    std::unique_ptr<UsbBus> pending;
    std::unique_ptr<TyxXUInterfaces> list;
};

struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Turns a location into a letter: 1 gives A, 3 gives 'A' + 3 - 1 = C. No unit gives "-", so a
// missing current unit can be compared like any other.
juce::String letterOf (TyxXUInterface* unit)
{
    if (unit == nullptr)
        return "-";

    return juce::String::charToString ((juce::juce_wchar) ('A' + (int) unit->deviceInfo->locationId - 1));
}
} // namespace

//==============================================================================
TEST (TyxXUInterfaces, CurrentUnitOverArrivalRemovalAndChoice)
{
    // Steps: *X present at start, +X plug, =X a second device at X's location, -X
    // unplug (Z was never plugged), ^n choose index n. Units A, B, C sit at locations 1, 2, 3.
    struct Case
    {
        const char* steps;
        const char* listed;
        const char* current;
        // Counts each time a unit is selected, whether by arrival, removal or choice.
        int selections;
    };

    // A removal returns the choice to the first listed unit, even when no listed unit left. In "+A
    // +B +C ^1 -C" the selections are A, B, then A again, so 3. In "+A +B +C ^1 -A" B has become
    // the first and is current already, so it stays at 2. An index outside the list is ignored.
    const Case cases[] = {
        { "*A *B", "AB", "A", 1 },
        { "+A +B", "AB", "A", 1 },
        { "+A +B -A", "B", "B", 2 },
        { "+A +B +C ^1 -C", "AB", "A", 3 },
        { "+A +B +C ^1 -A", "BC", "B", 2 },
        { "+A -A", "", "-", 1 },
        { "+A +B ^1 -Z", "AB", "A", 3 },
        { "+A +B ^5", "AB", "A", 1 },
        { "+A +B ^-1", "AB", "A", 1 },
        { "+A ^0", "A", "A", 1 },
        { "+A =A", "A", "A", 1 },
        { "+A +B +C ^2 -B", "AC", "A", 3 },
        { "+A +B -A -B +C", "C", "C", 3 },
        { "-A", "", "-", 0 },
        { "*A +B -A +A", "BA", "B", 2 },
        { "+A +B ^1 +C", "ABC", "B", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.steps);
        LogCapture log;
        ListFixture f;
        std::map<char, SimulatedUsbDevice::Ptr> lastPlugged; // at each location, unless refused as a duplicate

        auto location = [] (char letter)
        { return (juce::uint32) (letter - 'A' + 1); };
        // Notes the device in lastPlugged and returns it, so the comparison below knows which
        // object should be listed.
        auto deviceFor = [&] (char letter)
        { return lastPlugged[letter] = makeDevice (location (letter)); };

        auto steps = juce::StringArray::fromTokens (c.steps, " ", "");

        // The units marked * have to be on the bus before the list is built, so they get a pass of
        // their own; the second pass skips them.
        for (auto& step : steps)
            if (step[0] == '*')
                f.bus->present.add (deviceFor ((char) step[1]));

        auto& list = f.start();

        for (auto& step : steps)
        {
            const auto letter = (char) step[1];

            switch (step[0])
            {
                case '+':
                    f.bus->plug (deviceFor (letter));
                    break;
                case '=':
                    // Leaves lastPlugged alone, so it still names the first device at that
                    // location and a replacement would be caught below.
                    f.bus->plug (makeDevice (location (letter)));
                    break;
                case '-':
                    f.bus->unplug (location (letter));
                    break;
                case '^':
                    // Takes everything after the ^, so "^-1" gives -1.
                    list.setCurrentDeviceIndex (step.substring (1).getIntValue());
                    break;
                default:
                    break;
            }
        }

        juce::String listed;

        for (int i = 0; i < list.devices.size(); ++i)
        {
            auto unit = list.getDevice (i);
            listed << letterOf (unit.get());
            // The letter just appended is the key. Comparing the device pointers tells two devices
            // at the same location apart, which the letter alone cannot.
            EXPECT_EQ (unit->deviceInfo->device.get(), lastPlugged[(char) listed.getLastCharacter()].get())
                << "a listed unit is not replaced by a later device at its location";
        }

        EXPECT_EQ (listed, juce::String (c.listed));
        EXPECT_EQ (letterOf (list.getCurrentDevice().get()), juce::String (c.current));
        EXPECT_EQ (log.count ("Selected Tyx "), c.selections);
        EXPECT_EQ (log.count ("Tyx firmware version "), c.selections);
        // One past the last index gives null.
        EXPECT_EQ (list.getDevice (list.devices.size()), nullptr);
    }
}

TEST (TyxXUInterfaces, SelectionLogsDescriptionAndFirmware)
{
    LogCapture log;
    ListFixture f;
    f.bus->present.add (makeDevice (0x14a00000, 0x4000, 5, 9));
    f.start();

    // Compares the whole log, so an extra line fails as well. Both numbers are written in hex, and
    // the two spaces before the location belong to the expected text.
    EXPECT_EQ (log.getLines(), (juce::StringArray { "Selected Tyx Tyx-TH  14a00000", "Tyx firmware version 4000" }));
}

TEST (TyxXUInterfaces, ChangeMessagesArriveLaterOnTheMessageThread)
{
    struct Case
    {
        const char* name;
        int unitsBefore;
        // Gets both the bus and the list, as some changes come from plugging and others from a
        // choice.
        std::function<void (FakeUsbBus&, TyxXUInterfaces&)> change;
        int expected;
    };

    // Removing the current one of two units changes both the list and the selection, yet a single
    // message is expected: a juce::ChangeBroadcaster merges changes sent before the message is
    // dispatched.
    const Case cases[] = {
        { "second unit plugged", 1, [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (2)); },
          1 },
        { "only unit removed", 1, [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.unplug (1); },
          1 },
        { "current of two removed", 2, [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.unplug (1); },
          1 },
        { "duplicate location dropped", 1, [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (1)); },
          0 },
        { "choice of the current unit", 1, [] (FakeUsbBus&, TyxXUInterfaces& l)
          { l.setCurrentDeviceIndex (0); },
          0 },
        { "choice of another unit", 2, [] (FakeUsbBus&, TyxXUInterfaces& l)
          { l.setCurrentDeviceIndex (1); },
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ListFixture f;
        auto& list = f.start();
        ChangeCounter counter;
        list.changeBroadcaster.addChangeListener (&counter);

        for (int i = 0; i < c.unitsBefore; ++i)
            f.bus->plug (makeDevice ((juce::uint32) i + 1));

        // Delivers the messages from plugging the units, so that the reset below leaves only the
        // change under test to be counted.
        vorn::test::pumpFor (20);
        counter.count = 0;

        c.change (*f.bus, list);
        EXPECT_EQ (counter.count, 0) << "nothing is delivered inside the change";
        vorn::test::pumpFor (50);
        EXPECT_EQ (counter.count, c.expected);

        // counter is destroyed before the list, so it must not stay registered.
        list.changeBroadcaster.removeChangeListener (&counter);
    }
}

TEST (TyxXUInterfaces, ArrivalsReadOnTheirThreadAreListedInOrderAndAUnitThatLeavesMeanwhileNever)
{
    LogCapture log;
    ListFixture f;
    auto& list = f.start();
    PollThread thread;
    thread.start();
    list.readArrivalsOn (&thread);

    const auto now = []
    { return juce::Time::getMillisecondCounterHiRes(); };
    // The latency is set before the plug, because the module read may begin as soon as the unit
    // arrives. The device is returned so that the test can watch its transfers.
    const auto plugSlow = [&] (juce::uint32 location, int latencyMs)
    {
        auto device = makeDevice (location);
        device->setLatency (latencyMs);
        f.bus->plug (device);
        return device;
    };

    // The arrivals return before their module requests are answered.
    auto start = now();
    plugSlow (1, 100);
    plugSlow (2, 100);
    // Two reads of 100 ms each would take at least 200 ms if plugging waited for them, so staying
    // under 100 ms shows that it waits for neither.
    EXPECT_LT (now() - start, 100.0);
    EXPECT_TRUE (list.devices.isEmpty());

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return list.devices.size() == 2; }));
    EXPECT_EQ (letterOf (list.devices[0].get()) + letterOf (list.devices[1].get()), "AB");
    EXPECT_EQ (letterOf (list.currentDevice.get()), "A");
    // The name comes from the module codes 1 and 0. A unit listed before its modules were read
    // would not have it.
    EXPECT_EQ (list.devices[1]->getName(), "Tyx-A1") << "listed with its modules";
    EXPECT_EQ (log.count ("Selected Tyx "), 1);

    // A unit that re-enumerates (a firmware restart) is seen replaced, never gone: the
    // removal's change waits for the arrival's read.
    struct ListWatcher : public juce::ChangeListener
    {
        explicit ListWatcher (TyxXUInterfaces& l)
            : list (l)
        {
        }
        // Notes the first two units at each change message. A message sent while only B was listed
        // would add an entry other than "BA".
        void changeListenerCallback (juce::ChangeBroadcaster*) override { seen.add (letterOf (list.devices[0].get()) + letterOf (list.devices[1].get())); }
        TyxXUInterfaces& list;
        juce::StringArray seen;
    } watcher (list);

    list.changeBroadcaster.addChangeListener (&watcher);
    f.bus->unplug (1);
    plugSlow (1, 100);
    // The list still holds two units only if the replacement has been read, and the second
    // condition makes sure the watcher has heard of it.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return list.devices.size() == 2 && ! watcher.seen.isEmpty(); }));
    vorn::test::pumpFor (50);
    list.changeBroadcaster.removeChangeListener (&watcher);
    // A single entry: B moved up when A left, and the returning unit joined at the end.
    EXPECT_EQ (watcher.seen, juce::StringArray ({ "BA" }));

    // Unplugged while its modules are read: it is not waited for and never listed, and
    // its removal is logged as a listed unit's is.
    auto leaving = plugSlow (3, 1500);
    // The unplug has to hit a read that has begun, not one still waiting its turn.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return leaving->getInFlight() > 0; }));
    start = now();
    f.bus->unplug (3);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return log.count ("Removed Tyx ") == 1; }));
    // The read alone would take 1500 ms, so under 500 ms means the removal did not wait for it.
    EXPECT_LT (now() - start, 500.0);
    vorn::test::pumpFor (50);
    EXPECT_EQ (list.devices.size(), 2);
    // B became current when the first unit was unplugged, and neither that unit's return nor the
    // one that left unread changed it.
    EXPECT_EQ (letterOf (list.currentDevice.get()), "B");

    // Quitting while one is read gives up its transfer at once.
    auto quitting = plugSlow (4, 1500);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return quitting->getInFlight() > 0; }));
    start = now();
    // leaveAll() comes first, as it breaks off the transfer that stop() would otherwise wait for.
    // The list lets go of the thread last, because thread is destroyed before the list in the
    // fixture.
    list.leaveAll();
    thread.stop();
    list.readArrivalsOn (nullptr);
    EXPECT_LT (now() - start, 500.0);
    // The transfer that was given up may itself be on record, hence at most 1 and not 0.
    EXPECT_LE (quitting->getRecords().size(), 1u) << "nothing more is sent";
}

//==============================================================================
TEST (TyxXUInterfaces, ModulesFollowFirmwareAndCodes)
{
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        juce::uint8 codes[2];               // the modules the simulated unit holds
        std::optional<juce::uint8> actual0; // its actual type of slot 0 when not the code
        std::optional<juce::uint8> status;  // "module status" byte when not derived from the codes
        int failSelector;                   // a population request that fails, or 0
        juce::uint8 types[2], actualTypes[2];
        // Where the numbering of slot 1 begins, which depends on the channels of slot 0 alone.
        int slot1FirstInput, slot1FirstOutput;
        juce::uint16 hardwareRevision;
        // The exact sequence of requests expected while the unit is listed.
        std::vector<int> selectors;
        const char* model;
    };

    // Firmware decides what is asked: 0x6F sends only 0x81, 0x70 sends 0x8A, and 0x4820 sends 0x91
    // as well. The revision stays 0 up to 0x2FFF and is 0x3000 at 0x3000. An A in slot 0 makes
    // slot 1 begin at input 4 and output 2 even when slot 1 is empty. When 0x91 fails the actual
    // types fall back to the plain ones; when 0x8A fails both slots count as empty, but 0x91 is
    // still sent.
    const Case cases[] = {
        { "status 01: A in slot 0", 0x6F, { 1, 0 }, {}, 0x01, 0, { 1, 0 }, { 1, 0 }, 4, 2, 0, { 0x81 }, "Tyx-A1" },
        { "status 02: A in slot 1", 0x6F, { 0, 1 }, {}, 0x02, 0, { 0, 1 }, { 0, 1 }, 0, 0, 0, { 0x81 }, "Tyx-A1" },
        { "status 00: two A", 0x6F, { 1, 1 }, {}, 0x00, 0, { 1, 1 }, { 1, 1 }, 4, 2, 0, { 0x81 }, "Tyx-A2" },
        { "status 03: empty", 0x6F, { 0, 0 }, {}, 0x03, 0, { 0, 0 }, { 0, 0 }, 0, 0, 0, { 0x81 }, "VornTyx" },
        { "status fails", 0x6F, { 1, 1 }, {}, {}, 0x81, { 0, 0 }, { 0, 0 }, 0, 0, 0, { 0x81 }, "VornTyx" },
        { "types 95 at 0x70", 0x70, { 5, 9 }, {}, {}, 0, { 5, 9 }, { 5, 9 }, 10, 10, 0, { 0x8A }, "Tyx-TH" },
        { "types 95 at 0x4000", 0x4000, { 5, 9 }, {}, {}, 0, { 5, 9 }, { 5, 9 }, 10, 10, 0x4000, { 0x8A }, "Tyx-TH" },
        { "types 41 at 0x2fff", 0x2FFF, { 1, 4 }, {}, {}, 0, { 1, 4 }, { 1, 4 }, 4, 2, 0, { 0x8A }, "Tyx-AL" },
        { "types 41 at 0x3000", 0x3000, { 1, 4 }, {}, {}, 0, { 1, 4 }, { 1, 4 }, 4, 2, 0x3000, { 0x8A }, "Tyx-AL" },
        { "actual 6 for code 5", 0x4820, { 5, 9 }, 6, {}, 0, { 5, 9 }, { 6, 9 }, 10, 10, 0x4000, { 0x8A, 0x91 }, "Tyx-TH" },
        { "actual fails", 0x4820, { 1, 5 }, 8, {}, 0x91, { 1, 5 }, { 1, 5 }, 4, 2, 0x4000, { 0x8A, 0x91 }, "Tyx-AT" },
        { "code 8 is a plain module", 0x4830, { 8, 1 }, {}, {}, 0, { 0, 1 }, { 0, 1 }, 0, 0, 0x4000, { 0x8A, 0x91 }, "Tyx-A1" },
        { "codes 10 and 12", 0x4830, { 10, 12 }, {}, {}, 0, { 0, 0 }, { 0, 0 }, 0, 0, 0x4000, { 0x8A, 0x91 }, "VornTyx" },
        { "types fail", 0x4830, { 7, 9 }, {}, {}, 0x8A, { 0, 0 }, { 0, 0 }, 0, 0, 0x4000, { 0x8A, 0x91 }, "VornTyx" },
        { "T codes 6 and 11", 0x4830, { 6, 11 }, {}, {}, 0, { 6, 11 }, { 6, 11 }, 10, 10, 0x4000, { 0x8A, 0x91 }, "Tyx-TT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        auto device = makeDevice (7, c.firmware, c.codes[0], c.codes[1]);
        auto& simulated = device->getUnit();

        if (c.actual0)
            simulated.setModule (0, c.codes[0], *c.actual0);

        // An empty value leaves the simulated unit to derive the status from its module codes.
        simulated.setModuleStatus (c.status);

        // Set before start(), because the modules are read while the list is being built.
        if (c.failSelector != 0)
            device->failRequest (c.failSelector);

        ListFixture f;
        f.bus->present.add (device);
        auto& list = f.start();
        auto unit = list.getCurrentDevice();
        ASSERT_NE (unit, nullptr);
        ASSERT_EQ (unit->modules.size(), 2);

        for (int slot = 0; slot < 2; ++slot)
        {
            auto* module = unit->modules[slot];
            EXPECT_EQ (module->slot, slot);
            EXPECT_EQ (module->getType(), c.types[slot]) << "slot " << slot;
            EXPECT_EQ (module->actualType, c.actualTypes[slot]) << "slot " << slot;
            EXPECT_EQ (module->hardwareRevision, c.hardwareRevision) << "slot " << slot;
        }

        EXPECT_EQ (unit->modules[0]->firstInput, 0);
        EXPECT_EQ (unit->modules[0]->firstOutput, 0);
        EXPECT_EQ (unit->modules[1]->firstInput, c.slot1FirstInput);
        EXPECT_EQ (unit->modules[1]->firstOutput, c.slot1FirstOutput);
        EXPECT_EQ (unit->getName(), juce::String (c.model));

        std::vector<int> selectors;

        for (auto& r : device->getRecords())
        {
            selectors.push_back (r.setup.getSelector());
            EXPECT_EQ (r.setup.index, 0xA100);
            EXPECT_EQ (r.setup.requestType, 0xA1);
        }

        // Compares the whole sequence, so a request that is missing, extra, repeated or out of
        // order fails.
        EXPECT_EQ (selectors, c.selectors);

        const int failures = c.failSelector != 0 ? 1 : 0;
        EXPECT_EQ (log.count ("Error getting "), failures) << "a failed population request is logged, nothing else fails";
    }
}

TEST (TyxXUInterfaces, TModuleNumbersFollowTheAModule)
{
    ListFixture f;
    f.bus->present.add (makeDevice (7, 0x4830, 1, 5));
    auto& list = f.start();
    auto* t = list.getCurrentDevice()->modules[1];
    // Checks the class of the module object as well, not just its type code.
    EXPECT_NE (dynamic_cast<TyxTModule*> (t), nullptr);
    EXPECT_EQ (t->firstInput, 4);
    EXPECT_EQ (t->firstOutput, 2);
    // Ten inputs from 4 on end at 4 + 10 - 1 = 13, and ten outputs from 2 on end at 2 + 10 - 1 =
    // 11.
    EXPECT_EQ (t->firstInput + t->numInputs - 1, 13);
    EXPECT_EQ (t->firstOutput + t->numOutputs - 1, 11);
}

TEST (TyxXUInterfaces, UnitInFirmwareUpgradeModeGetsNoModuleRequest)
{
    auto device = makeDevice (7, 0x4830, 5, 9);
    // The lambda runs before the assignment, so it takes the unit from the old device while that
    // one still exists, and changes it before the new device is built around it.
    device = new SimulatedUsbDevice ([&]
                                     { auto u = device->getUnitPtr(); u->setNumConfigurations (1); return u; }());

    ListFixture f;
    f.bus->present.add (device);
    auto& list = f.start();

    auto unit = list.getCurrentDevice();
    ASSERT_NE (unit, nullptr);
    EXPECT_TRUE (unit->isInDFUMode());
    EXPECT_EQ (unit->getName(), "VornTyx");
    EXPECT_EQ (unit->modules.size(), 2);
    // Both modules exist but have no inputs, although the codes 5 and 9 would normally give each
    // slot its channels. Code that walks the two slots needs no special case for this mode.
    EXPECT_EQ (unit->modules[0]->numInputs + unit->modules[1]->numInputs, 0);
    EXPECT_TRUE (device->getRecords().empty());
}
