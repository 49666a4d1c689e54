// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/ComboModuleConfiguration.h"
#include "ids/Ids.h"
#include "simulator/SimulatedBus.h"
#include "simulator/SimulatedComboModule.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ModuleRegisterRequests.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace
{
using RegisterRead = ComboModuleConfiguration::RegisterRead;

// The entity and the selector below pick out the register transfers of the module in slot 1. A
// fault carries both, so transfers to other controls do not count towards its occurrence.
constexpr juce::uint8 moduleEntity = 0xa4;
constexpr juce::uint8 module1RegisterSelector = 0x83;

/** A unit with an A module in slot 0 and the combination module in slot 1, its list
    and a model whose reads run on a plain worker without pauses. */
struct ComboFixture
{
    // Without a unit, both unit and device stay null, so such a test must not call takeRequests()
    // or failRegisterTransfer(), which go through device. The firmware-upgrade flag only has an
    // effect together with a unit.
    explicit ComboFixture (bool withUnit = true, bool inFirmwareUpgradeMode = false)
    {
        auto bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);

        if (withUnit)
        {
            unit = new SimulatedUnit();
            unit->setModule (0, 1);
            unit->setModule (1, SimulatedComboModule::moduleCode);

            if (inFirmwareUpgradeMode)
                unit->setNumConfigurations (1);

            // The unit is plugged in before the bus moves into the list below, because bus is null
            // after that move. By then the slots and the number of configurations are set too, so
            // the list meets a finished unit.
            device = bus->plug (unit);
        }

        list = std::make_unique<TyxXUInterfaces> (std::move (bus));
        model = std::make_unique<ComboModuleConfiguration> (*list, message);
        // No waits, so an ordinary read ends quickly. Tests that need a read to be still running
        // set longer pauses before they start it.
        model->pacing = { 0, 0 };
        model->makeWorker = JobWorker::makeWithoutWindow;

        // Drops what was recorded while the list and the model were built, so a test's first look
        // at the requests shows only what the test itself caused.
        if (device != nullptr)
            device->clearRecords();
    }

    // The model was built on references to the list and the message, so it goes first, while both
    // still exist.
    ~ComboFixture()
    {
        model = nullptr;
        list = nullptr;
    }

    /** The module register requests of module 1 since the last look, as
        "w4=c0e4" or "r7" (address and written value in hexadecimal). */
    juce::StringArray takeRequests() { return vorn::test::takeModuleRegisterRequests (*device); }

    /** The n-th module register transfer in a direction (1 reading, 0 writing) fails. */
    void failRegisterTransfer (int direction, int occurrence)
    {
        SimulatedUsbDevice::Fault fault;
        fault.entity = moduleEntity;
        fault.selector = module1RegisterSelector;
        fault.direction = direction;
        // Occurrences count from 1, starting when the fault is added: after one successful write,
        // a fault with occurrence 1 hits the next write. It strikes once, and the transfer after
        // it succeeds again.
        fault.occurrence = occurrence;
        device->addFault (fault);
    }

    juce::String text() const { return message.toString(); }
    juce::ValueTree& tree() { return model->comboTree; }

    // Members are destroyed in reverse order, so being first keeps the capture in place from
    // before the list and the model exist until after they are gone.
    vorn::test::LogCapture log;
    juce::Value message;
    // Kept beside the plugged device so that a test can change or inspect module registers
    // directly, without a request from the model.
    SimulatedUnit::Ptr unit;
    SimulatedUsbDevice::Ptr device;
    std::unique_ptr<TyxXUInterfaces> list;
    std::unique_ptr<ComboModuleConfiguration> model;
};

// Gives lower case without leading zeros, the form of the recorded requests: 0x0f00 becomes "f00".
juce::String hex (int value)
{
    return juce::String::toHexString (value);
}
} // namespace

//==============================================================================
TEST (ComboModuleConfiguration, RangesAndDefaultSettings)
{
    juce::Value message;
    // A list without a bus has no unit. Ranges, defaults and the initial cache must be there
    // without one.
    TyxXUInterfaces list (nullptr);
    ComboModuleConfiguration model (list, message);

    struct Case
    {
        const char* label;
        const char* unit;
        double fullScale;
        double perStep;
        double factor;
    };

    // A step is the full scale divided by 4000, for example 0.25 A / 4000 = 6.25e-5 A. The factor
    // turns amperes into the unit of the label: 0.00025 A * 1.0e6 = 250 μA.
    const Case cases[] = {
        { u8"250 μA", u8"μA", 0.00025, 6.25e-8, 1.0e6 },
        { u8"1250 μA", u8"μA", 0.00125, 3.125e-7, 1.0e6 },
        { "250 mA", "mA", 0.25, 6.25e-5, 1000.0 },
        { "1250 mA", "mA", 1.25, 0.0003125, 1000.0 },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& r = model.ranges[i];
        SCOPED_TRACE (c.label);
        EXPECT_EQ (r.label, juce::String::fromUTF8 (c.label));
        EXPECT_EQ (r.unit, juce::String::fromUTF8 (c.unit));
        EXPECT_DOUBLE_EQ (r.fullScale, c.fullScale);
        EXPECT_DOUBLE_EQ (r.amperesPerStep, c.perStep);
        EXPECT_DOUBLE_EQ (r.displayFactor, c.factor);
    }

    // Type, property order and values of the default; the live tree starts as a copy.
    const auto& id = ids();
    // A ValueTree keeps its properties in the order they were added, so this checks the position
    // of each name as well as its presence.
    const juce::Identifier order[] = { id.AUX_OUTPUT, id.VARIABLE_DC_POWER_ENABLED, id.TARGET_MILLIVOLTS,
                                       id.DC5V_POWER_ENABLED, id.DC_CURRENT_RANGE, id.OVER_CURRENT_THRESHOLD_AMPERES };
    const auto& d = model.defaultTree;
    EXPECT_TRUE (d.hasType (id.ComboModule));
    EXPECT_EQ (d.getNumChildren(), 0);
    // Has to stop the test on a mismatch: the loop below indexes order by the tree's own property
    // count and would run past its end if the tree had more.
    ASSERT_EQ (d.getNumProperties(), (int) std::size (order));

    for (int i = 0; i < d.getNumProperties(); ++i)
        EXPECT_EQ (d.getPropertyName (i), order[i]) << i;

    EXPECT_EQ ((int) d[id.AUX_OUTPUT], 255);
    // One switch defaults to an int and the other to a bool. A cast to bool would read both as
    // false and hide the difference, so the stored type is checked as well.
    EXPECT_TRUE (d[id.VARIABLE_DC_POWER_ENABLED].isInt());
    EXPECT_EQ ((int) d[id.VARIABLE_DC_POWER_ENABLED], 0);
    EXPECT_EQ ((int) d[id.TARGET_MILLIVOLTS], 600);
    EXPECT_TRUE (d[id.DC5V_POWER_ENABLED].isBool());
    EXPECT_FALSE ((bool) d[id.DC5V_POWER_ENABLED]);
    EXPECT_EQ ((int) d[id.DC_CURRENT_RANGE], 0);
    // The default is the highest threshold of range 0: 4080 steps, which is 2 percent above the
    // 4000 steps of full scale.
    EXPECT_EQ ((double) d[id.OVER_CURRENT_THRESHOLD_AMPERES], 4080 * model.ranges[0].amperesPerStep);
    // 4080 * 6.25e-8 is 0.000255 on paper, but the product in doubles lands just below that
    // literal. The stored default is the product, not the rounded decimal.
    EXPECT_LT ((double) d[id.OVER_CURRENT_THRESHOLD_AMPERES], 0.000255);

    EXPECT_TRUE (model.comboTree.isEquivalentTo (d));
    // Comparing two ValueTrees with != asks whether they are the same node, not whether the
    // contents differ. The live tree must be its own node, or editing it would change the
    // defaults.
    EXPECT_NE (model.comboTree, d);

    // The cache starts at 0, which differs from the 0xffff that the start of a read puts into its
    // first four entries.
    for (auto r : model.registers)
        EXPECT_EQ (r, 0);
}

TEST (ComboModuleConfiguration, CurrentRangeIsLimited)
{
    juce::Value message;
    TyxXUInterfaces list (nullptr);
    ComboModuleConfiguration model (list, message);

    // The index is held within 0 to 3, so -1 gives range 0 and 9 gives range 3. A text such as "2"
    // counts as its number, and a missing property counts as 0.
    const struct
    {
        juce::var range;
        int expected;
    } cases[] = { { -1, 0 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 9, 3 }, { "2", 2 }, { juce::var(), 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.range.toString());

        // Storing a void value would leave the property in the tree, so the missing case removes
        // it instead.
        if (c.range.isVoid())
            model.comboTree.removeProperty (ids().DC_CURRENT_RANGE, nullptr);
        else
            model.comboTree.setProperty (ids().DC_CURRENT_RANGE, c.range, nullptr);

        // Addresses are compared because getCurrentRange() hands out a reference to the entry in
        // ranges, not a copy of it.
        EXPECT_EQ (&model.getCurrentRange(), &model.ranges[(size_t) c.expected]);
    }
}

//==============================================================================
TEST (ComboModuleConfiguration, DCPowerWritesRegister4)
{
    struct Case
    {
        const char* name;
        juce::var variableOn;
        juce::var fiveVoltOn;
        juce::var millivolts;
        int expected;
    };

    // Register 4 holds 0x8000 for the 5 V supply, 0x4000 for the variable supply, and the target
    // in millivolts in the low bits, limited to 600 to 5000. With both on, 3300 (0x0ce4) gives
    // 0xcce4. With the variable supply off, the target is left out, so 5 V alone is exactly
    // 0x8000.
    const Case cases[] = {
        { "below the lower limit", true, false, 300, 0x4000 | 600 },
        { "above the upper limit", true, false, 5200, 0x4000 | 5000 },
        { "both supplies", true, true, 3300, 0xc000 | 3300 },
        { "variable off ignores the target", false, true, 3300, 0x8000 },
        { "everything off", false, false, 4000, 0 },
        { "as a file stores them", "1", "0", "2500", 0x4000 | 2500 },
        { "absent properties", juce::var(), juce::var(), juce::var(), 0 },
    };

    const auto& id = ids();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ComboFixture f;
        auto setOrRemove = [&f] (const juce::Identifier& name, const juce::var& v)
        {
            if (v.isVoid())
                f.tree().removeProperty (name, nullptr);
            else
                f.tree().setProperty (name, v, nullptr);
        };

        setOrRemove (id.VARIABLE_DC_POWER_ENABLED, c.variableOn);
        setOrRemove (id.DC5V_POWER_ENABLED, c.fiveVoltOn);
        setOrRemove (id.TARGET_MILLIVOLTS, c.millivolts);
        // A text is put in beforehand, so that a message left alone can be told from one that was
        // cleared.
        f.message = "earlier failure";

        // The same word is checked in three places: the static encoder, the request on the bus and
        // the register in the unit.
        EXPECT_EQ (ComboModuleConfiguration::encodeDCPower (f.tree()), c.expected);
        EXPECT_EQ (f.model->setDCPower(), "");
        EXPECT_EQ (f.takeRequests(), juce::StringArray ("w4=" + hex (c.expected)));
        EXPECT_EQ (f.unit->getModuleRegister (1, 4), c.expected);

        // setDCPower leaves the message to its callers.
        EXPECT_EQ (f.text(), "earlier failure");
    }
}

TEST (ComboModuleConfiguration, VariableSupplySwitch)
{
    ComboFixture f;
    f.tree().setProperty (ids().TARGET_MILLIVOLTS, 1800, nullptr);
    f.message = "old";

    f.model->setVariableDCPowerEnabled (true);
    EXPECT_TRUE ((bool) f.tree()[ids().VARIABLE_DC_POWER_ENABLED]);
    // 1800 is 0x0708, so the word is 0x4708; the 5 V bit stays clear because that supply is off by
    // default. The whole list is compared, so an additional request would fail the test too.
    EXPECT_EQ (f.takeRequests(), juce::StringArray ("w4=" + hex (0x4000 | 1800)));
    EXPECT_EQ (f.text(), "");

    f.failRegisterTransfer (0, 1);
    // The setting enters the tree before the write is tried. After a failure the tree says off
    // while the unit was never told, and the message is the only sign of it.
    f.model->setVariableDCPowerEnabled (false);
    EXPECT_FALSE ((bool) f.tree()[ids().VARIABLE_DC_POWER_ENABLED]) << "the tree keeps the new setting";
    EXPECT_TRUE (f.text().startsWith ("Error setting module register")) << f.text();
}

TEST (ComboModuleConfiguration, AuxOutputBits)
{
    struct Case
    {
        int before;
        int bit;
        bool on;
        int after;
    };

    // Each case changes one bit and keeps the others: 0x0f with bit 7 on is 0x0f | 0x80 = 0x8f.
    // Setting a bit that is already set, as in 0x08 with bit 3, still sends the write.
    const Case cases[] = {
        { 0x0f, 7, true, 0x8f },
        { 0xff, 0, false, 0xfe },
        { 0x00, 3, true, 0x08 },
        { 0x08, 3, true, 0x08 },
        { 0x1ff, 0, false, 0x1fe }, // a wider value from a file: register 3 takes the low byte
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (hex (c.before) + " bit " + juce::String (c.bit) + (c.on ? " on" : " off"));
        ComboFixture f;
        f.tree().setProperty (ids().AUX_OUTPUT, c.before, nullptr);
        f.message = "old";

        f.model->setAuxOutputBit (c.bit, c.on);

        EXPECT_EQ ((int) f.tree()[ids().AUX_OUTPUT], c.after);
        // The outputs are the high byte of register 3. For the wide value, 0x1fe << 8 is 0x1fe00
        // and the mask leaves 0xfe00, while the tree keeps all of 0x1fe.
        EXPECT_EQ (f.takeRequests(), juce::StringArray ("w3=" + hex ((c.after << 8) & 0xffff)));
        EXPECT_EQ (f.text(), "");

        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ (f.model->getAuxOutputBit (bit), ((c.after >> bit) & 1) != 0) << bit;
    }
}

TEST (ComboModuleConfiguration, ThresholdIsLimitedRoundedAndWrittenWithTheRange)
{
    // Register 6 has the range code from bit 12 upwards and the threshold in steps of that range
    // in the 12 bits below. For range 2, 0.1 A / 6.25e-5 A = 1600 = 0x640, so the word is 0x2640.
    struct Case
    {
        const char* name;
        int range;
        double amperes;
        double stored; // after the limit
        int expected;  // register 6
    };

    const double perStep0 = 0.00025 / 4000.0;

    // The limit of 4080 steps (0xff0) applies to the stored amperes too: 1 A in range 0 is kept as
    // 0.000255 A. A negative value is stored as given and only becomes 0 in the register. Exact
    // halves go to the even step, 2.5 to 2 and 3.5 to 4, while 1.485 steps in range 1 simply give
    // 1.
    const Case cases[] = {
        { "range 2, 0.1 A", 2, 0.1, 0.1, 0x2640 },
        { "range 0, 1 A is limited", 0, 1.0, 4080 * perStep0, 0x0ff0 },
        { "range 0, 0.0001 A", 0, 0.0001, 0.0001, 0x0640 },
        { "range 3, 1.275 A", 3, 1.275, 1.275, 0x3ff0 },
        { "half a step rounds to even, down", 0, 2.5 * perStep0, 2.5 * perStep0, 0x0002 },
        { "half a step rounds to even, up", 0, 3.5 * perStep0, 3.5 * perStep0, 0x0004 },
        { "just under a half", 1, 0.00000046875 * 0.99, 0.00000046875 * 0.99, 0x1001 },
        { "range 9 is range 3", 9, 0.5, 0.5, 0x3000 | 1600 },
        { "range -1 is range 0", -1, 0.0001, 0.0001, 0x0640 },
        { "negative threshold is no threshold", 2, -0.01, -0.01, 0x2000 },
        { "zero", 1, 0.0, 0.0, 0x1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ComboFixture f;
        // Set in the tree alone, which sends nothing. The range reaches the unit as part of the
        // register 6 word, so a single request is expected below.
        f.tree().setProperty (ids().DC_CURRENT_RANGE, c.range, nullptr);
        f.message = "old";

        f.model->setOverCurrentThreshold (c.amperes);

        EXPECT_DOUBLE_EQ ((double) f.tree()[ids().OVER_CURRENT_THRESHOLD_AMPERES], c.stored);
        EXPECT_EQ (f.takeRequests(), juce::StringArray ("w6=" + hex (c.expected)));
        // Encoding the stored tree again gives the word that was sent, so loading these settings
        // later writes the same threshold.
        EXPECT_EQ (f.model->encodeThreshold (f.tree()), c.expected);
        EXPECT_EQ (f.text(), "");
    }
}

TEST (ComboModuleConfiguration, WithoutAUnitOnlyTheTreeChanges)
{
    ComboFixture f (false);
    const auto& id = ids();
    f.message = "old";

    // An absent unit is not an error: the returned text is empty, just as after a successful
    // write.
    EXPECT_EQ (f.model->setDCPower(), "");
    f.model->setVariableDCPowerEnabled (true);
    f.model->setAuxOutputBit (0, false);
    f.model->setOverCurrentThreshold (1.0);

    EXPECT_TRUE ((bool) f.tree()[id.VARIABLE_DC_POWER_ENABLED]);
    EXPECT_EQ ((int) f.tree()[id.AUX_OUTPUT], 0xfe);
    // The limit comes from the range table and holds without a unit: 1 A was asked for, and range
    // 0 allows 0.000255 A.
    EXPECT_DOUBLE_EQ ((double) f.tree()[id.OVER_CURRENT_THRESHOLD_AMPERES], 4080 * f.model->ranges[0].amperesPerStep);

    // setVariableDCPowerEnabled stores the (empty) text of setDCPower; the others send nothing.
    EXPECT_EQ (f.text(), "");
}

TEST (ComboModuleConfiguration, WriteFailuresReachTheMessage)
{
    struct Case
    {
        const char* name;
        std::function<void (ComboModuleConfiguration&)> act;
    };

    // Each action must move its setting away from the default (bit 1 from on to off, the threshold
    // from 0.000255 to 0.0001, the supply from off to on), or the comparison with the earlier tree
    // would find no change.
    const Case cases[] = {
        { "aux bit", [] (ComboModuleConfiguration& m)
          { m.setAuxOutputBit (1, false); } },
        { "threshold", [] (ComboModuleConfiguration& m)
          { m.setOverCurrentThreshold (0.0001); } },
        { "variable supply", [] (ComboModuleConfiguration& m)
          { m.setVariableDCPowerEnabled (true); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ComboFixture f;
        // Copying a ValueTree object only shares its node, so a real copy is needed to have
        // something that does not follow the changes.
        const auto before = f.tree().createCopy();
        f.failRegisterTransfer (0, 1);

        c.act (*f.model);

        EXPECT_TRUE (f.text().startsWith ("Error setting module register")) << f.text();
        EXPECT_FALSE (f.tree().isEquivalentTo (before)) << "nothing is rolled back";

        // The next success clears it.
        c.act (*f.model);
        EXPECT_EQ (f.text(), "");
    }
}

//==============================================================================
TEST (ComboModuleConfiguration, LoadFromTree)
{
    const auto& id = ids();

    // As a session file gives it: every property a text.
    juce::ValueTree fromFile (id.ComboModule, { { id.AUX_OUTPUT, "15" },
                                                { id.VARIABLE_DC_POWER_ENABLED, "1" },
                                                { id.TARGET_MILLIVOLTS, "3300" },
                                                { id.DC5V_POWER_ENABLED, "1" },
                                                { id.DC_CURRENT_RANGE, "2" },
                                                { id.OVER_CURRENT_THRESHOLD_AMPERES, "0.1" } });

    struct Case
    {
        const char* name;
        int failingWrite; // 0 for none
        juce::StringArray requests;
        bool failed;
    };

    // Registers 4, 3 and 6 are written in this order, and the first failure ends the sequence. The
    // failing request is still recorded, so a failure at register 3 shows two requests. The texts
    // are converted on the way: "15" becomes 0x0f00, and "0.1" in range 2 becomes 0x2640.
    const Case cases[] = {
        { "all three", 0, { "w4=" + hex (0xc000 | 3300), "w3=f00", "w6=2640" }, false },
        { "register 4 fails", 1, { "w4=" + hex (0xc000 | 3300) }, true },
        { "register 3 fails", 2, { "w4=" + hex (0xc000 | 3300), "w3=f00" }, true },
        { "register 6 fails", 3, { "w4=" + hex (0xc000 | 3300), "w3=f00", "w6=2640" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ComboFixture f;
        f.tree().setProperty (id.OverCurrentDetected, true, nullptr); // the page's own: a file does not hold it
        f.message = "old";

        if (c.failingWrite > 0)
            f.failRegisterTransfer (0, c.failingWrite);

        f.model->loadFromTree (fromFile);

        // This holds for the failing cases too: the tree takes over all settings whatever the
        // writes do, and a property that the source does not have is gone afterwards.
        EXPECT_TRUE (f.tree().isEquivalentTo (fromFile));
        EXPECT_EQ (f.takeRequests(), c.requests);
        EXPECT_EQ (f.text().startsWith ("Error setting module register"), c.failed) << f.text();
        // Together with the check above, this leaves two outcomes: the register error, or an empty
        // message in place of the old text.
        EXPECT_EQ (f.text().isEmpty(), ! c.failed) << f.text();
    }
}

TEST (ComboModuleConfiguration, SettingsLoadedWhileAReadRunsStayLoaded)
{
    // A session file opened while the session reads the module: what the read found
    // before the writes does not replace the file's settings, whenever it comes.
    const auto& id = ids();
    juce::ValueTree fromFile (id.ComboModule, { { id.AUX_OUTPUT, 0x0f },
                                                { id.VARIABLE_DC_POWER_ENABLED, true },
                                                { id.TARGET_MILLIVOLTS, 3300 },
                                                { id.DC5V_POWER_ENABLED, true },
                                                { id.DC_CURRENT_RANGE, 2 },
                                                { id.OVER_CURRENT_THRESHOLD_AMPERES, 0.1 } });

    // Registers are read upwards from 0, so five records reach as far as register 4 and include
    // the outputs in 3 and the supplies in 4. By then the read already holds old values for both.
    const std::pair<const char*, size_t> cases[] = {
        { "before the first register is read", 0 },
        { "once the outputs and the supplies are read", 5 },
    };

    for (const auto& [name, readsBefore] : cases)
    {
        SCOPED_TRACE (name);
        ComboFixture f;
        // The read must outlast the load. One pause of 100 ms and then 13 of 40 ms, one per
        // register, make at least 620 ms.
        f.model->pacing = { 100, 40 };
        juce::ValueTree modules ("Modules");
        f.model->buildTreeFromHardware (modules);

        // In C++17 a lambda cannot capture a structured binding, so the number is passed in under
        // a name of its own.
        ASSERT_TRUE (vorn::test::pumpUntil ([&, count = readsBefore]
                                            { return f.device->getRecords().size() >= count; },
                                            5000));
        ASSERT_TRUE (f.model->isReading());
        f.model->loadFromTree (fromFile);
        ASSERT_TRUE (f.model->isReading()) << "the read ended before the load";
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return ! f.model->isReading(); },
                                            10000));

        EXPECT_TRUE (f.tree().isEquivalentTo (fromFile)) << f.tree().toXmlString();
        EXPECT_EQ (f.unit->getModuleRegister (1, 4), ComboModuleConfiguration::encodeDCPower (fromFile));
        EXPECT_EQ (f.unit->getModuleRegister (1, 6), f.model->encodeThreshold (fromFile));
        // The version register shows that the read ran to its end and filled the cache. Only the
        // settings it found were kept out of the tree.
        EXPECT_EQ (f.model->registers[0], SimulatedComboModule::defaultVersion);
        EXPECT_EQ (f.text(), "");
    }
}

TEST (ComboModuleConfiguration, LoadFromTreeRefusesOtherTrees)
{
    // An invalid tree, another type and a merely similar name: the type must match exactly.
    const juce::ValueTree cases[] = { {}, juce::ValueTree ("TDM"), juce::ValueTree ("Combo") };

    for (const auto& source : cases)
    {
        SCOPED_TRACE (source.getType().toString());
        ComboFixture f;
        const auto before = f.tree().createCopy();

        f.model->loadFromTree (source);

        EXPECT_EQ (f.text(), "Invalid file format");
        EXPECT_TRUE (f.tree().isEquivalentTo (before));
        // The type is checked before anything else happens, so a refused tree neither changes a
        // setting nor sends a write.
        EXPECT_TRUE (f.takeRequests().isEmpty());
    }
}

TEST (ComboModuleConfiguration, ResetLoadsTheDefaultsWithoutAUnit)
{
    ComboFixture f (false);
    // Two settings are moved away from their defaults first, so that the load has something to
    // restore.
    f.model->setOverCurrentThreshold (0.0001);
    f.model->setAuxOutputBit (2, false);

    f.model->loadFromTree (f.model->defaultTree);

    EXPECT_TRUE (f.tree().isEquivalentTo (f.model->defaultTree));
    EXPECT_EQ (f.text(), "");
}

//==============================================================================
TEST (ComboModuleConfiguration, ReadBodyOnAWorker)
{
    struct Case
    {
        const char* name;
        int failingRead; // 0 for none
        int stopAfter;   // pauses granted before the caller asks to stop; -1 never
        int expectedValues;
        bool failed;
    };

    // Reads count from 1, so the eighth is register 7 and seven values are kept. There is one
    // pause before the first register and one after each. With five granted, the sixth comes after
    // register 4 and is refused, which leaves five values. A requested stop is not an error, so
    // the error text stays empty.
    const Case cases[] = {
        { "all registers", 0, -1, 13, false },
        { "register 7 fails", 8, -1, 7, true },
        { "register 0 fails", 1, -1, 0, true },
        { "stopped during the first pause", 0, 0, 0, false },
        { "stopped after register 4", 0, 5, 5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ComboFixture f;
        f.unit->setModuleRegister (1, 0, 0xb4);

        if (c.failingRead > 0)
            f.failRegisterTransfer (1, c.failingRead);

        RegisterRead read (*f.model, f.list->getCurrentDevice(), { 0, 0 });
        std::vector<int> pauses;
        std::vector<double> progress;

        // The body runs where the progress window would run it: on a worker thread.
        std::thread worker ([&]
                            { read.run ([&] (int ms)
                                        {
                                              pauses.push_back (ms);
                                              return c.stopAfter < 0 || (int) pauses.size() <= c.stopAfter; },
                                        [&] (double p)
                                        { progress.push_back (p); }); });
        // read, pauses and progress are filled by the worker without a lock, so they may only be
        // looked at after the join.
        worker.join();

        EXPECT_EQ (read.values.size(), c.expectedValues);
        EXPECT_EQ (read.error.startsWith ("Error getting module register"), c.failed) << read.error;

        if (c.expectedValues > 0)
        {
            EXPECT_EQ (read.values[0], 0xb4);
        }

        if (c.expectedValues == 13)
        {
            // The size is asserted first because front() and back() are undefined on an empty
            // vector. With 13 reports running from 0 to 12/13, the progress does not reach 1 by
            // itself.
            ASSERT_EQ (progress.size(), 13u);
            EXPECT_DOUBLE_EQ (progress.front(), 0.0);
            EXPECT_DOUBLE_EQ (progress.back(), 12.0 / 13.0);

            // The requests in order, one per register.
            juce::StringArray expected;

            for (int i = 0; i < 13; ++i)
                expected.add ("r" + hex (i));

            EXPECT_EQ (f.takeRequests(), expected);
        }
    }
}

TEST (ComboModuleConfiguration, PacingOfTheRead)
{
    ComboFixture f;
    RegisterRead read (*f.model, f.list->getCurrentDevice(), ComboModuleConfiguration::Pacing {});
    std::vector<int> pauses;

    // The callback only notes each pause and returns at once, so the default pacing is checked
    // without spending the 500 + 13 * 100 = 1800 ms it stands for.
    read.run ([&] (int ms)
              { pauses.push_back (ms); return true; },
              [] (double) {});

    ASSERT_EQ (pauses.size(), 14u);
    EXPECT_EQ (pauses.front(), 500);

    for (size_t i = 1; i < pauses.size(); ++i)
        EXPECT_EQ (pauses[i], 100) << i;
}

TEST (ComboModuleConfiguration, BuildTreeFromHardwareReadsIntoCacheAndTree)
{
    ComboFixture f;
    const auto& id = ids();
    // The index is the register number. Register 4 has bit 0x2000 set besides the two supply bits,
    // and that bit must not leak into the millivolts: the tree is expected to get 4200. Register 3
    // sets only the output byte, as the inputs follow below.
    const juce::uint16 written[] = { 0xb3, 0x0012, 0x3456, 0x5a00, 0xe000 | 4200, 0, 0x3ff0 };

    for (int i = 0; i < (int) std::size (written); ++i)
        f.unit->setModuleRegister (1, (juce::uint8) i, written[i]);

    SimulatedComboModule::setInputs (*f.unit, 1, 0x3c);
    f.unit->setMeterTime (0.0); // no ripple on the supply reading
    f.message = "old";

    juce::ValueTree modules ("Modules");
    // A module that is already there shows that the model adds its tree behind the others and does
    // not replace them.
    modules.appendChild (juce::ValueTree ("AnalogModule"), nullptr);
    f.model->buildTreeFromHardware (modules);

    ASSERT_EQ (modules.getNumChildren(), 2);
    // Compares the node itself, so what the read finds later appears in the session's tree without
    // another step.
    EXPECT_EQ (modules.getChild (1), f.tree()) << "the session and the model share the tree";

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.model->registers[(size_t) i], 0xffff) << "until the read completes, register " << i;

    // buildTreeFromHardware() returns while the read is still running. The outcome is taken on
    // this thread, so its messages must be pumped until isReading() turns false.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));

    EXPECT_EQ (f.model->registers[0], 0xb3);
    EXPECT_EQ (f.model->registers[1], 0x0012);
    EXPECT_EQ (f.model->registers[2], 0x3456);
    EXPECT_EQ (f.model->registers[3], 0x5a3c) << "outputs high, inputs low";
    EXPECT_EQ (f.model->registers[4], 0xe000 | 4200);
    // Register 5 was set to 0 above but reads as the voltage of the variable supply, which matches
    // the 4200 mV target.
    EXPECT_EQ (f.model->registers[5], 4200);
    EXPECT_EQ (f.model->registers[6], 0x3ff0);
    EXPECT_EQ (f.text(), "");

    EXPECT_EQ ((int) f.tree()[id.AUX_OUTPUT], 0x5a);
    EXPECT_TRUE ((bool) f.tree()[id.VARIABLE_DC_POWER_ENABLED]);
    EXPECT_EQ ((int) f.tree()[id.TARGET_MILLIVOLTS], 4200);
    EXPECT_TRUE ((bool) f.tree()[id.DC5V_POWER_ENABLED]);
    EXPECT_EQ ((int) f.tree()[id.DC_CURRENT_RANGE], 3);
    // 0x3ff0 is range 3 with 0xff0 = 4080 steps, and 4080 * 0.0003125 A = 1.275 A.
    EXPECT_DOUBLE_EQ ((double) f.tree()[id.OVER_CURRENT_THRESHOLD_AMPERES], 1.275);

    // A second read into the same node does not add the tree again; only the variable
    // supply is on now.
    f.unit->setModuleRegister (1, 4, 0x4000 | 3000);
    f.model->buildTreeFromHardware (modules);
    EXPECT_EQ (modules.getNumChildren(), 2);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));
    EXPECT_TRUE ((bool) f.tree()[id.VARIABLE_DC_POWER_ENABLED]);
    EXPECT_FALSE ((bool) f.tree()[id.DC5V_POWER_ENABLED]);
    EXPECT_EQ ((int) f.tree()[id.TARGET_MILLIVOLTS], 3000);

    // A read into a new session tree takes the tree over from the old one; only the 5 V
    // supply is on now.
    f.unit->setModuleRegister (1, 4, 0x8000 | 3000);
    juce::ValueTree next ("Modules");
    f.model->buildTreeFromHardware (next);
    EXPECT_EQ (next.getChild (0), f.tree());
    // A ValueTree node can have only one parent, so the model's tree has to leave the old node
    // before it joins the new one. The analog module is what remains.
    EXPECT_EQ (modules.getNumChildren(), 1);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));
    EXPECT_FALSE ((bool) f.tree()[id.VARIABLE_DC_POWER_ENABLED]);
    EXPECT_TRUE ((bool) f.tree()[id.DC5V_POWER_ENABLED]);
}

TEST (ComboModuleConfiguration, ReadRangeCodesAboveThreeUseTheLimitedRange)
{
    ComboFixture f;
    f.unit->setModuleRegister (1, 6, 0x5000 | 100); // range code 5

    juce::ValueTree modules ("Modules");
    f.model->buildTreeFromHardware (modules);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));

    // The tree keeps the code as it was read, while the scale is that of range 3: 100 steps *
    // 0.0003125 A = 0.03125 A.
    EXPECT_EQ ((int) f.tree()[ids().DC_CURRENT_RANGE], 5);
    EXPECT_EQ (&f.model->getCurrentRange(), &f.model->ranges[3]);
    EXPECT_DOUBLE_EQ ((double) f.tree()[ids().OVER_CURRENT_THRESHOLD_AMPERES], 100 * f.model->ranges[3].amperesPerStep);
}

TEST (ComboModuleConfiguration, FailedReadLeavesTreeAndCache)
{
    ComboFixture f;
    f.unit->setModuleRegister (1, 4, 0xc000 | 3000);
    // A mark that neither the unit nor the start of a read would put here. Register 4 is read
    // before the failure at register 7, so a partly accepted read would overwrite it.
    f.model->registers[4] = 0x1234;
    const auto before = f.tree().createCopy();
    f.failRegisterTransfer (1, 8); // register 7

    juce::ValueTree modules ("Modules");
    f.model->buildTreeFromHardware (modules);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));

    EXPECT_TRUE (f.tree().isEquivalentTo (before));

    // The first four entries were set to 0xffff when the read began, and the failure leaves them
    // that way instead of bringing back earlier values.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.model->registers[(size_t) i], 0xffff) << i;

    EXPECT_EQ (f.model->registers[4], 0x1234);
    EXPECT_TRUE (f.text().startsWith ("Error getting module register")) << f.text();
}

TEST (ComboModuleConfiguration, NoReadWithoutAConnectedUnit)
{
    for (bool upgradeMode : { false, true })
    {
        SCOPED_TRACE (upgradeMode ? "firmware-upgrade mode" : "no unit");
        // The first round has no unit at all, the second has one with a single configuration. In
        // both, the tree joins the session and the cache is marked, but no read starts and the
        // message stays.
        ComboFixture f (upgradeMode, upgradeMode);
        f.message = "old";
        juce::ValueTree modules ("Modules");

        f.model->buildTreeFromHardware (modules);

        EXPECT_EQ (modules.getChild (0), f.tree());
        EXPECT_FALSE (f.model->isReading());
        EXPECT_EQ (f.model->registers[0], 0xffff);
        EXPECT_EQ (f.text(), "old");
    }
}

TEST (ComboModuleConfiguration, NewReadReplacesARunningOne)
{
    ComboFixture f;
    f.model->pacing = { 200, 50 }; // slow enough to still run when replaced
    juce::ValueTree modules ("Modules");

    f.model->buildTreeFromHardware (modules);
    f.model->pacing = { 0, 0 };
    f.model->buildTreeFromHardware (modules);

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));
    EXPECT_EQ (f.model->registers[0], SimulatedComboModule::defaultVersion);
    // The replaced read ends without a word: being cut off does not count as a failure.
    EXPECT_EQ (f.text(), "");
}

// On a slow unit a read asked for while another's transfer is in flight (a broadcast's
// session read, say) is not waited for: the caller goes on at once, the earlier read
// ends at its next pause and takes nothing, and the later one reads what the unit holds.
TEST (ComboModuleConfiguration, AReadAskedForWhileASlowReadRunsDoesNotWaitForIt)
{
    ComboFixture f;
    f.unit->setLatency (600);
    juce::ValueTree modules ("Modules");
    f.model->buildTreeFromHardware (modules);
    // Waits until a transfer is really under way, because a read that is only pausing would not
    // show whether the second call blocks.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return f.device->getInFlight() > 0; },
                                        5000));

    f.unit->setModuleRegister (1, 4, 0x8000 | 3000); // only the 5 V supply, read only by the second read
    const auto before = juce::Time::getMillisecondCounterHiRes();
    f.model->buildTreeFromHardware (modules);
    // The limit is half the latency of 600 ms, so waiting for the transfer in flight would exceed
    // it, with room left for a slow machine.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 300.0) << "the message thread waited for the first read";

    // Otherwise the 13 transfers of the second read alone would take 13 * 600 ms = 7.8 s.
    f.unit->setLatency (0);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        20000));
    EXPECT_EQ (f.model->registers[0], SimulatedComboModule::defaultVersion);
    EXPECT_EQ (f.model->registers[4], 0x8000 | 3000);
    EXPECT_TRUE ((bool) f.tree()[ids().DC5V_POWER_ENABLED]);
    EXPECT_EQ (f.text(), "");
}

TEST (ComboModuleConfiguration, DroppedWhileReading)
{
    ComboFixture f;
    f.message = "old";
    f.model->pacing = { 100, 0 };
    juce::ValueTree modules ("Modules");
    f.model->buildTreeFromHardware (modules);
    ASSERT_TRUE (f.model->isReading());
    // This handle keeps the node alive after the model is gone, so that a late change to it could
    // still be seen.
    const auto tree = f.tree();
    const auto before = tree.createCopy();

    // The read ends at its first pause: long after it would have gone on, no register
    // was read, and nothing was completed into the tree or the message.
    f.model = nullptr;
    // Sleeps without pumping for three times the first pause, so a worker that went on would have
    // sent requests by now. The pump afterwards gives any outcome still in the queue its chance to
    // arrive.
    juce::Thread::sleep (300);
    EXPECT_EQ (f.takeRequests().joinIntoString (" "), juce::String());
    vorn::test::pumpFor (100);
    EXPECT_EQ (f.text(), "old");
    EXPECT_TRUE (tree.isEquivalentTo (before));
}

TEST (ComboModuleConfiguration, AReadStartedFromATreeListenerCompletes)
{
    ComboFixture f;
    f.unit->setModuleRegister (1, 3, 0x1100);

    juce::ValueTree modules ("Modules");

    // The first read's outcome starts the next one from inside the tree's listeners.
    struct Restarter : public juce::ValueTree::Listener
    {
        Restarter (ComboFixture& fixture, juce::ValueTree& node)
            : f (fixture)
            , modules (node)
        {
        }

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
        {
            if (property != ids().AUX_OUTPUT)
                return;

            seen.add ((int) f.tree()[property]);

            // Only the first outcome starts another read; without this condition each outcome
            // could start the next one.
            if (seen.size() == 1)
            {
                // The register changes before the new read because the tree calls its listeners
                // only when a value differs. A second 0x11 would go unnoticed.
                f.unit->setModuleRegister (1, 3, 0x2200);
                f.model->buildTreeFromHardware (modules);
            }
        }

        ComboFixture& f;
        juce::ValueTree& modules;
        juce::Array<int> seen;
    } restarter { f, modules };

    // JUCE keeps listeners on the ValueTree object, not on the shared node, so it matters that
    // tree() returns a reference to the model's own member.
    f.tree().addListener (&restarter);
    f.model->buildTreeFromHardware (modules);

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return restarter.seen.size() == 2 && ! f.model->isReading(); },
                                        10000))
        << restarter.seen.size() << " outcomes";
    vorn::test::pumpFor (50); // a third outcome would show here

    EXPECT_EQ (restarter.seen, juce::Array<int> ({ 0x11, 0x22 }));
    // The low byte of register 3 holds the inputs, so only the output byte is compared.
    EXPECT_EQ (f.model->registers[3] >> 8, 0x22);
    // Two complete reads make 26 requests. The first had finished reading before its outcome
    // started the second, so neither was cut short.
    EXPECT_EQ (f.takeRequests().size(), 2 * ComboModuleConfiguration::numRegisters);
    // restarter is destroyed before the fixture, so it must be taken off the tree while it still
    // exists.
    f.tree().removeListener (&restarter);
}
