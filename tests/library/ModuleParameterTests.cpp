// SPDX-License-Identifier: GPL-3.0-or-later
// The module-parameter objects against the simulated unit's register store, with every
// register request counted. These reach inside the library (its classes are built for
// the tests as well), so that each case shows exactly what went over the wire.

#include "library/ComboModuleAPI.h"
#include "library/TModuleAPI.h"
#include "library/TyxInterface.h"
#include "simulator/SimulatedUsbDevice.h"
#include "tests/library/UnitFolder.h"

#include <cmath>
#include <limits>

using vorn::test::makeUnit;
using vorn::test::UnitFolder;

namespace
{
using Registers = std::vector<std::pair<juce::uint8, juce::uint16>>;

// Selects the accessor that a table row calls, so that one table can mix reads and writes of int
// and double parameters.
enum class Op
{
    getInt,
    setInt,
    getDouble,
    setDouble
};

/** A unit with a combination module in slot 0 and a TDM module in slot 1 (by their
    actual types), seen through the library's own object. */
class ModuleParameters : public ::testing::Test
{
protected:
    // The unit file has to be in the folder before the library object is made, because that object
    // looks for its units there. A failed ASSERT in here keeps the test body from running, so the
    // tests use unit and device without checking them again.
    void SetUp() override
    {
        // The slots report the actual types of the combination and TDM modules on modules
        // whose registers are a plain store, so that each case sees exactly the words it
        // set and the words the object wrote, not what a module's own firmware makes of them.
        auto simulated = makeUnit (ModuleType::aModule, ModuleType::aModule);
        simulated->setModule (0, ModuleType::aModule, ActualModuleType::cModule);
        simulated->setModule (1, ModuleType::aModule, ActualModuleType::tV2Module);
        units.add (*simulated);
        lib = std::make_unique<TyxInterface>();
        unit = lib->getCurrentDevice();
        ASSERT_TRUE (unit != nullptr);
        // A borrowed pointer: the library's device info owns the device. It gives the tests the
        // simulator behind the library's own object, to set registers, add faults and read the
        // recorded requests.
        device = dynamic_cast<SimulatedUsbDevice*> (unit->deviceInfo->device.get());
        ASSERT_TRUE (device != nullptr);
        device->setRecording (true);
    }

    // The unit reference goes before the library object. The folder member goes after both, since
    // members are destroyed after TearDown, and its destructor shuts the library down and deletes
    // the files.
    void TearDown() override
    {
        unit = nullptr;
        lib.reset();
    }

    // Puts a slot into a known state: registers 0 to 7 become zero, then the given ones are set.
    // The values go straight into the simulated unit, not through requests. Call it before adding
    // a fault, because it also drops faults and records left by the case before.
    void preset (int slot, const Registers& registers)
    {
        for (int address = 0; address < 8; ++address)
            device->getUnit().setModuleRegister (slot, (juce::uint8) address, 0);

        for (const auto& [address, value] : registers)
            device->getUnit().setModuleRegister (slot, address, value);

        device->clearFaults();
        device->clearRecords();
    }

    /** Register requests to a slot since the last preset: reads, then writes. */
    std::pair<int, int> registerRequests (int slot) const
    {
        int reads = 0, writes = 0;

        for (const auto& record : device->getRecords())
        {
            // The slot sits above the low seven bits of the selector: slot 0 gives 0x03 and slot 1
            // gives 0x83. Failed requests are counted as well, which the failure tests rely on.
            if (record.setup.getEntity() == TyxXUInterface::moduleUnitId && record.setup.getSelector() == ((slot << 7) | 0x03))
                ++(record.setup.isDeviceToHost() ? reads : writes);
        }

        return { reads, writes };
    }

    // Describes each listed register that differs, so an empty text means that all of them match
    // and a failure prints the wrong ones. Registers that are not listed are not compared; an
    // empty list checks nothing.
    juce::String registersOf (int slot, const Registers& expected) const
    {
        juce::String differences;

        for (const auto& [address, value] : expected)
        {
            const auto actual = device->getUnit().getModuleRegister (slot, address);

            if (actual != value)
                differences << "register " << (int) address << " is " << juce::String::toHexString (actual)
                            << ", not " << juce::String::toHexString (value) << "; ";
        }

        return differences;
    }

    // Declared first so that it is destroyed last, after the objects that use the unit files.
    UnitFolder units;
    std::unique_ptr<TyxInterface> lib;
    TyxXUInterface::Ptr unit;
    SimulatedUsbDevice* device = nullptr;
};
} // namespace

// Both slots report the same module type in SetUp and differ in the actual type alone, so two
// different classes here show that the actual type decides.
TEST_F (ModuleParameters, TheLibraryMakesOneObjectPerSlotByActualType)
{
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ (lib->moduleAPIs.size(), 2);
    EXPECT_TRUE (dynamic_cast<ComboModuleAPI*> (lib->moduleAPIs[0]) != nullptr);
    EXPECT_TRUE (dynamic_cast<TModuleAPI*> (lib->moduleAPIs[1]) != nullptr);
}

TEST_F (ModuleParameters, CombinationModuleTable)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        Op op;
        int id;
        // Registers set before the call; those not named are zero.
        Registers before;
        double value; // what a set sends; for a get, the expected value
        int result;
        // Compared with the store after the call, for the named registers only. Rows that must not
        // write repeat their old value here.
        Registers after;
        // Exact counts: a row fails on a needless request as well as on a missing one.
        int reads, writes;
    };

    // Examples of the packing. Register 4 holds 0xD388: bits 15 and 14 are the two supplies, and
    // the low 13 bits, 0x1388, are 5000 mV. Setting 100 mV over 0xE000 stores 600 = 0x258 and
    // keeps the top three bits: 0xE258. For the current, register 6 = 0x2000 selects range 2 with
    // 62.5 uA a step, and the low 12 bits of 0x8FA0 are 4000 steps: 0.25 A. A threshold of 0.1 A
    // is 1600 = 0x640 steps there. The cap 4080 is 0xFF0.
    const Case cases[] = {
        { "firmware version", Op::getInt, TYX_COMBO_FIRMWARE_VERSION, { { 0, 0xB4 } }, 0xB4, 0, { { 0, 0xB4 } }, 1, 0 },
        { "serial number in unsigned 32 bits", Op::getInt, TYX_COMBO_SERIAL_NUMBER, { { 1, 0xFEDC }, { 2, 0xBA98 } }, (double) (int) 0xFEDCBA98u, 0, {}, 2, 0 },
        { "aux outputs: high byte", Op::getInt, TYX_COMBO_AUX_OUTPUTS, { { 3, 0xA55A } }, 0xA5, 0, {}, 1, 0 },
        { "aux inputs: low byte", Op::getInt, TYX_COMBO_AUX_INPUTS, { { 3, 0xA55A } }, 0x5A, 0, {}, 1, 0 },
        { "5 V supply on", Op::getInt, TYX_COMBO_DC5V_POWER_ENABLED, { { 4, 0x8000 } }, 1, 0, {}, 1, 0 },
        { "5 V supply off", Op::getInt, TYX_COMBO_DC5V_POWER_ENABLED, { { 4, 0x7FFF } }, 0, 0, {}, 1, 0 },
        { "variable supply on", Op::getInt, TYX_COMBO_VARIABLE_DC_POWER_ENABLED, { { 4, 0x4000 } }, 1, 0, {}, 1, 0 },
        { "target millivolts", Op::getInt, TYX_COMBO_TARGET_MILLIVOLTS, { { 4, 0xD388 } }, 5000, 0, {}, 1, 0 },
        { "measured millivolts", Op::getInt, TYX_COMBO_MEASURED_MILLIVOLTS, { { 5, 0xF123 } }, 0x1123, 0, {}, 1, 0 },
        { "current range: four bits", Op::getInt, TYX_COMBO_CURRENT_RANGE, { { 6, 0xFABC } }, 15, 0, {}, 1, 0 },
        { "over-current flag set", Op::getInt, TYX_COMBO_OVERCURRENT_FLAG, { { 7, 0x8123 } }, 32768, 0, {}, 1, 0 },
        { "over-current flag clear", Op::getInt, TYX_COMBO_OVERCURRENT_FLAG, { { 7, 0x0123 } }, 0, 0, {}, 1, 0 },
        { "a double id read as int", Op::getInt, TYX_COMBO_MEASURED_CURRENT_AMPS, { { 6, 0x2000 } }, 0, -1, {}, 0, 0 },
        { "an unknown id", Op::getInt, 0xC00FF, {}, 0, -1, {}, 0, 0 },

        { "aux outputs keep the inputs", Op::setInt, TYX_COMBO_AUX_OUTPUTS, { { 3, 0x1234 } }, 0x1C3, 0, { { 3, 0xC334 } }, 1, 1 },
        { "aux outputs of -1", Op::setInt, TYX_COMBO_AUX_OUTPUTS, { { 3, 0x1234 } }, -1, 0, { { 3, 0xFF34 } }, 1, 1 },
        { "aux inputs are read-only", Op::setInt, TYX_COMBO_AUX_INPUTS, { { 3, 0x1234 } }, 1, -1, { { 3, 0x1234 } }, 0, 0 },
        { "5 V supply: 2 clears the bit", Op::setInt, TYX_COMBO_DC5V_POWER_ENABLED, { { 4, 0xFFFF } }, 2, 0, { { 4, 0x7FFF } }, 1, 1 },
        { "5 V supply on", Op::setInt, TYX_COMBO_DC5V_POWER_ENABLED, { { 4, 0x0000 } }, 1, 0, { { 4, 0x8000 } }, 1, 1 },
        { "variable supply on", Op::setInt, TYX_COMBO_VARIABLE_DC_POWER_ENABLED, { { 4, 0x1000 } }, 1, 0, { { 4, 0x5000 } }, 1, 1 },
        { "target 100 is raised to 600", Op::setInt, TYX_COMBO_TARGET_MILLIVOLTS, { { 4, 0xE000 } }, 100, 0, { { 4, 0xE258 } }, 1, 1 },
        { "target 9000 is lowered to 5000", Op::setInt, TYX_COMBO_TARGET_MILLIVOLTS, { { 4, 0x0000 } }, 9000, 0, { { 4, 0x1388 } }, 1, 1 },
        { "target with the supply off", Op::setInt, TYX_COMBO_TARGET_MILLIVOLTS, { { 4, 0x8FFF } }, 3300, 0, { { 4, 0x8CE4 } }, 1, 1 },
        { "range keeps the threshold", Op::setInt, TYX_COMBO_CURRENT_RANGE, { { 6, 0x1ABC } }, 2, 0, { { 6, 0x2ABC } }, 1, 1 },
        { "range is not clamped", Op::setInt, TYX_COMBO_CURRENT_RANGE, { { 6, 0x0ABC } }, 0x1F, 0, { { 6, 0xFABC } }, 1, 1 },
        { "clearing the flag only writes", Op::setInt, TYX_COMBO_OVERCURRENT_FLAG, { { 7, 0x8123 } }, 5, 0, { { 7, 0 } }, 0, 1 },
        { "firmware version is read-only", Op::setInt, TYX_COMBO_FIRMWARE_VERSION, { { 0, 0xB4 } }, 1, -1, { { 0, 0xB4 } }, 0, 0 },
        { "measured millivolts are read-only", Op::setInt, TYX_COMBO_MEASURED_MILLIVOLTS, {}, 1, -1, {}, 0, 0 },

        { "measured current", Op::getDouble, TYX_COMBO_MEASURED_CURRENT_AMPS, { { 6, 0x2000 }, { 7, 0x8FA0 } }, 0.25, 0, {}, 2, 0 },
        { "threshold", Op::getDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x2640 } }, 0.1, 0, {}, 1, 0 },
        { "threshold of a range without steps", Op::getDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x5640 } }, 0, 0, {}, 1, 0 },
        { "an int id read as double", Op::getDouble, TYX_COMBO_TARGET_MILLIVOLTS, {}, 0, -1, {}, 0, 0 },

        { "threshold 0.1 A at 62.5 uA a step", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x2000 } }, 0.1, 0, { { 6, 0x2640 } }, 1, 1 },
        { "threshold 1 A is capped at 4080", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x2123 } }, 1.0, 0, { { 6, 0x2FF0 } }, 1, 1 },
        { "threshold is truncated", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x3000 } }, 0.0003125 * 10.9, 0, { { 6, 0x300A } }, 1, 1 },
        { "a negative threshold is 0", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x2FFF } }, -0.5, 0, { { 6, 0x2000 } }, 1, 1 },
        { "an infinite threshold is capped", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x1000 } }, infinity, 0, { { 6, 0x1FF0 } }, 1, 1 },
        { "a range without steps does not wrap", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x5123 } }, 0.1, 0, { { 6, 0x5FF0 } }, 1, 1 },
        { "a threshold of NaN is refused", Op::setDouble, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, { { 6, 0x2123 } }, nan, -1, { { 6, 0x2123 } }, 0, 0 },
        { "an int id set as double", Op::setDouble, TYX_COMBO_TARGET_MILLIVOLTS, { { 4, 0x1000 } }, 1.0, -1, { { 4, 0x1000 } }, 0, 0 },
    };

    for (const auto& c : cases)
    {
        preset (0, c.before);
        // A new object for each row, so that nothing an earlier row left in the object can change
        // the number of requests.
        ComboModuleAPI api (unit, &lib->lastError, 0);

        // 99 is not the expected value of any get row. Gets that fail expect 0, so these rows also
        // show that the value is cleared and not left as it was.
        int intValue = 99;
        double doubleValue = 99.0;
        int result = 0;

        switch (c.op)
        {
            case Op::getInt:
                result = api.getIntParameter (c.id, &intValue);
                break;
            case Op::setInt:
                // The table holds its values as double for both kinds of operation. Each 32-bit
                // int fits a double exactly, so the cast back loses nothing; the serial number
                // 0xFEDCBA98 comes out as the negative int -19088744.
                result = api.setIntParameter (c.id, (int) c.value);
                break;
            case Op::getDouble:
                result = api.getDoubleParameter (c.id, &doubleValue);
                break;
            case Op::setDouble:
                result = api.setDoubleParameter (c.id, c.value);
                break;
        }

        EXPECT_EQ (result, c.result) << c.name;

        if (c.op == Op::getInt)

        {

            EXPECT_EQ (intValue, (int) c.value) << c.name;
        }

        if (c.op == Op::getDouble)
        {
            EXPECT_DOUBLE_EQ (doubleValue, c.value) << c.name;
        }

        // Looks into the simulated unit directly, so this check adds no request to the counts
        // compared next.
        EXPECT_EQ (registersOf (0, c.after), "") << c.name;
        EXPECT_EQ (registerRequests (0), std::make_pair (c.reads, c.writes)) << c.name;
    }

    EXPECT_EQ (lib->lastError, "") << "parameter operations leave the library's error text alone";
}

TEST_F (ModuleParameters, CombinationModuleFailures)
{
    // One object serves all cases, so a failure must not leave anything in it that changes the
    // result or the request count of a later case.
    ComboModuleAPI api (unit, &lib->lastError, 0);
    // The selector of slot 0: (0 << 7) | 0x03.
    constexpr int registerSelector = 0x03;

    struct Case
    {
        const char* name;
        int failingTransfer; // of the register selector, from 1
        // The calls capture value and amps by reference, so the loop can reset both before each
        // call and look at value afterwards.
        std::function<int()> call;
        int reads, writes;
        // Rows that set something, or read a double, expect 99: they have no business with the
        // int.
        int valueAfter; // the int gets clear their value first
    };

    int value = 99;
    double amps = 99.0;

    // A set that keeps other bits of its register reads first and writes second, so transfer 1 is
    // the read and transfer 2 the write. Clearing the flag has no read, so there transfer 1 is
    // already the write. The null pointer is refused before any request; its fault stays unused
    // until the next preset drops it.
    const Case cases[] = {
        { "a failed read", 1, [&]
          { return api.getIntParameter (TYX_COMBO_MEASURED_MILLIVOLTS, &value); },
          1, 0, 0 },
        { "the serial number's first read", 1, [&]
          { return api.getIntParameter (TYX_COMBO_SERIAL_NUMBER, &value); },
          1, 0, 0 },
        { "the serial number's second read", 2, [&]
          { return api.getIntParameter (TYX_COMBO_SERIAL_NUMBER, &value); },
          2, 0, 0 },
        { "the current's range read", 1, [&]
          { return api.getDoubleParameter (TYX_COMBO_MEASURED_CURRENT_AMPS, &amps); },
          1, 0, 99 },
        { "a set whose read fails writes nothing", 1, [&]
          { return api.setIntParameter (TYX_COMBO_AUX_OUTPUTS, 1); },
          1, 0, 99 },
        { "a set whose write fails", 2, [&]
          { return api.setIntParameter (TYX_COMBO_AUX_OUTPUTS, 1); },
          1, 1, 99 },
        { "clearing the flag fails", 1, [&]
          { return api.setIntParameter (TYX_COMBO_OVERCURRENT_FLAG, 0); },
          0, 1, 99 },
        { "a threshold whose write fails", 2, [&]
          { return api.setDoubleParameter (TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, 0.01); },
          1, 1, 99 },
        { "a null pointer", 1, [&]
          { return api.getIntParameter (TYX_COMBO_FIRMWARE_VERSION, nullptr); },
          0, 0, 99 },
    };

    for (const auto& c : cases)
    {
        // Must come before failRequest, since preset clears the faults. The values are not zero,
        // so that a get which failed to clear its result, or a set which wrote in spite of the
        // failure, would show.
        preset (0, { { 1, 0x1234 }, { 2, 0x5678 }, { 3, 0x00AA }, { 5, 0x0777 }, { 6, 0x2010 }, { 7, 0x8010 } });
        device->failRequest (registerSelector, UsbDevice::errorPipe, c.failingTransfer);
        value = 99;
        amps = 99.0;

        EXPECT_EQ (c.call(), -1) << c.name;
        EXPECT_EQ (value, c.valueAfter) << c.name;
        EXPECT_EQ (registerRequests (0), std::make_pair (c.reads, c.writes)) << c.name;
        // The registers that the failing sets aim at still hold their preset values: neither a set
        // stopped by its read nor a failed write changes the module.
        EXPECT_EQ (registersOf (0, { { 3, 0x00AA }, { 6, 0x2010 }, { 7, 0x8010 } }), "") << c.name;
    }

    // A failed double get clears its value too.
    preset (0, { { 6, 0x2010 } });
    // The threshold comes from register 6 alone, so one failing request is enough.
    device->failRequest (registerSelector);
    amps = 99.0;
    EXPECT_EQ (api.getDoubleParameter (TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, &amps), -1);
    EXPECT_EQ (amps, 0.0);
    EXPECT_EQ (lib->lastError, "");
}

TEST_F (ModuleParameters, TDMModuleTable)
{
    struct Case
    {
        const char* name;
        Op op; // getInt or setInt
        int id;
        // Preset into registers 1 and 2, the two that the object keeps a copy of.
        juce::uint16 control, fsync;
        int value; // what a set sends; for a get, the expected value
        // Unlike the combination module's plain -1, a failure here has its own code: 4 for an
        // unknown or read-only id and for a size code without a meaning, 12 for a size that may
        // not be set.
        int result;
        juce::uint16 controlAfter, fsyncAfter; // what TYX_updateTDM sends afterwards
        // Two reads load the copy of both registers, even when the id or the value is then
        // refused. The firmware version takes a third, since it is not part of the copy.
        int reads;
    };

    // Examples of the packing in the control register: bits 0-1 are the word code (2 is 24 bits, 3
    // is 32), bits 2-3 the frame code (1, 2 and 3 are 64, 128 and 256 bits), bits 12-14 the shift
    // bits. 0xD000 therefore reads as 5, and setting 9 over 0xF000 keeps 9 & 7 = 1 and bit 15:
    // 0x9000. The FSYNC register has the position in its low byte and the width in its high byte:
    // 300 = 0x12C stores 0x2C = 44.
    const Case cases[] = {
        { "24-bit words", Op::getInt, TYX_TDM_BITS_PER_WORD, 0x0002, 0, 24, 0, 0x0002, 0, 2 },
        { "32-bit words", Op::getInt, TYX_TDM_BITS_PER_WORD, 0x0403, 0, 32, 0, 0x0403, 0, 2 },
        { "word code 0 is not a size", Op::getInt, TYX_TDM_BITS_PER_WORD, 0x0000, 0, 0, 4, 0x0000, 0, 2 },
        { "word code 1 is not a size", Op::getInt, TYX_TDM_BITS_PER_WORD, 0x0001, 0, 0, 4, 0x0001, 0, 2 },
        { "64-bit frames", Op::getInt, TYX_TDM_BITS_PER_FRAME, 0x0004, 0, 64, 0, 0x0004, 0, 2 },
        { "256-bit frames", Op::getInt, TYX_TDM_BITS_PER_FRAME, 0x000C, 0, 256, 0, 0x000C, 0, 2 },
        { "frame code 0 is not a size", Op::getInt, TYX_TDM_BITS_PER_FRAME, 0x0003, 0, 0, 4, 0x0003, 0, 2 },
        { "phase delay", Op::getInt, TYX_TDM_PHASE_DELAY, 0x0010, 0, 1, 0, 0x0010, 0, 2 },
        { "clock polarity", Op::getInt, TYX_TDM_SCLK_POLARITY, 0xFFDF, 0, 0, 0, 0xFFDF, 0, 2 },
        { "shift enabled", Op::getInt, TYX_TDM_SHIFT_ENABLED, 0x0080, 0, 1, 0, 0x0080, 0, 2 },
        { "clock sink", Op::getInt, TYX_TDM_CLOCK_SINK, 0x0200, 0, 1, 0, 0x0200, 0, 2 },
        { "logic level toggle", Op::getInt, TYX_TDM_LOGIC_LEVEL_TOGGLE, 0x8000, 0, 1, 0, 0x8000, 0, 2 },
        { "shift bits 0 read as 1", Op::getInt, TYX_TDM_SHIFT_BITS, 0x8FFF, 0, 1, 0, 0x8FFF, 0, 2 },
        { "shift bits 5", Op::getInt, TYX_TDM_SHIFT_BITS, 0xD000, 0, 5, 0, 0xD000, 0, 2 },
        { "FSYNC position", Op::getInt, TYX_TDM_FSYNC_POSITION, 0, 0x1234, 0x34, 0, 0, 0x1234, 2 },
        { "FSYNC width", Op::getInt, TYX_TDM_FSYNC_WIDTH, 0, 0x1234, 0x12, 0, 0, 0x1234, 2 },
        { "the version is read apart from the copy", Op::getInt, TYX_TDM_FIRMWARE_VERSION, 0x0ABC, 0x0102, 0x228, 0, 0x0ABC, 0x0102, 3 },
        { "an unknown id", Op::getInt, 0xD0FF, 0x0ABC, 0, 0, 4, 0x0ABC, 0, 2 },

        { "phase delay changes bit 4 only", Op::setInt, TYX_TDM_PHASE_DELAY, 0x0000, 0x5678, 1, 0, 0x0010, 0x5678, 2 },
        { "bit 0 of the value counts", Op::setInt, TYX_TDM_PHASE_DELAY, 0xFFFF, 0x5678, 2, 0, 0xFFEF, 0x5678, 2 },
        { "clock polarity", Op::setInt, TYX_TDM_SCLK_POLARITY, 0x0000, 0, 1, 0, 0x0020, 0, 2 },
        { "shift enabled", Op::setInt, TYX_TDM_SHIFT_ENABLED, 0x0000, 0, 1, 0, 0x0080, 0, 2 },
        { "clock sink off keeps bit 10", Op::setInt, TYX_TDM_CLOCK_SINK, 0x0600, 0, 0, 0, 0x0400, 0, 2 },
        { "logic level toggle", Op::setInt, TYX_TDM_LOGIC_LEVEL_TOGGLE, 0x0000, 0, 1, 0, 0x8000, 0, 2 },
        { "24-bit words", Op::setInt, TYX_TDM_BITS_PER_WORD, 0xFFFF, 0, 24, 0, 0xFFFE, 0, 2 },
        { "32-bit words", Op::setInt, TYX_TDM_BITS_PER_WORD, 0x0000, 0, 32, 0, 0x0003, 0, 2 },
        { "16-bit words are not allowed", Op::setInt, TYX_TDM_BITS_PER_WORD, 0x0002, 0, 16, 12, 0x0002, 0, 2 },
        { "128-bit frames", Op::setInt, TYX_TDM_BITS_PER_FRAME, 0x000C, 0, 128, 0, 0x0008, 0, 2 },
        { "100-bit frames are not allowed", Op::setInt, TYX_TDM_BITS_PER_FRAME, 0x0004, 0, 100, 12, 0x0004, 0, 2 },
        { "shift bits keep bit 15", Op::setInt, TYX_TDM_SHIFT_BITS, 0xF000, 0, 9, 0, 0x9000, 0, 2 },
        { "FSYNC position 300 stores 44", Op::setInt, TYX_TDM_FSYNC_POSITION, 0x1234, 0xAB00, 300, 0, 0x1234, 0xAB2C, 2 },
        { "FSYNC width", Op::setInt, TYX_TDM_FSYNC_WIDTH, 0x1234, 0x0034, 0x1FF, 0, 0x1234, 0xFF34, 2 },
        { "the version is read-only", Op::setInt, TYX_TDM_FIRMWARE_VERSION, 0x1234, 0, 1, 4, 0x1234, 0, 2 },
        { "an unknown id", Op::setInt, 0xD0FF, 0x1234, 0, 1, 4, 0x1234, 0, 2 },
    };

    for (const auto& c : cases)
    {
        // The object is made new after each preset: it would otherwise go on using the copy it
        // loaded in the row before.
        preset (1, { { 0, 0x228 }, { 1, c.control }, { 2, c.fsync } });
        TModuleAPI api (unit, &lib->lastError, 1);

        int value = 99;
        // For a get, c.value is what the row expects, checked below; only a set passes it in.
        const auto result = c.op == Op::getInt ? api.getIntParameter (c.id, &value) : api.setIntParameter (c.id, c.value);
        EXPECT_EQ (result, c.result) << c.name;

        if (c.op == Op::getInt)

        {

            EXPECT_EQ (value, c.value) << c.name;
        }

        EXPECT_EQ (registerRequests (1), std::make_pair (c.reads, 0)) << c.name << ": the setters only change the copy";

        // Someone else changes the module; the copy is what goes back.
        device->getUnit().setModuleRegister (1, 1, 0x5555);
        // With 0x5555 in both registers, the check after the write can pass only if both were
        // really sent and came from the copy. Rows that only read must send back the values they
        // loaded.
        device->getUnit().setModuleRegister (1, 2, 0x5555);
        device->clearRecords();

        EXPECT_EQ (api.writeCachedRegisters(), 0) << c.name;
        EXPECT_EQ (registersOf (1, { { 0, 0x228 }, { 1, c.controlAfter }, { 2, c.fsyncAfter } }), "") << c.name;
        // Both registers are written whole, with no read before them, whichever parameter was set.
        EXPECT_EQ (registerRequests (1), std::make_pair (0, 2)) << c.name;
    }
}

TEST_F (ModuleParameters, TDMModuleReadsItsCopyOnceAndSendsItOnlyWhenAsked)
{
    // The selector of slot 1, 0x83: the TDM module's requests fail, not those of slot 0.
    constexpr int registerSelector = (1 << 7) | 0x03;
    preset (1, { { 0, 0x228 }, { 1, 0x0002 }, { 2, 0x0010 } });

    TModuleAPI api (unit, &lib->lastError, 1);
    // Writing never loads the copy by itself; without one it is refused before any request.
    EXPECT_EQ (api.writeCachedRegisters(), TYX_NOT_INITIALIZED) << "nothing read yet";
    EXPECT_EQ (registerRequests (1), std::make_pair (0, 0));

    // The first read fails: nothing is cached and the next call reads again.
    device->failRequest (registerSelector);
    int value = 99;
    EXPECT_EQ (api.getIntParameter (TYX_TDM_BITS_PER_WORD, &value), TYX_REQUEST_FAILED);
    EXPECT_EQ (value, 0);
    // Still refused, because the failed read has left no copy behind.
    EXPECT_EQ (api.writeCachedRegisters(), TYX_NOT_INITIALIZED);

    // The FSYNC read fails.
    device->clearRecords();
    // The first transfer, the control register, now works and the second, the FSYNC register,
    // fails. Half a copy does not count as one.
    device->failRequest (registerSelector, UsbDevice::errorPipe, 2);
    // A setter has to load the copy before it can change it, so a failing read reaches its caller
    // although a setter sends nothing itself.
    EXPECT_EQ (api.setIntParameter (TYX_TDM_PHASE_DELAY, 1), TYX_REQUEST_FAILED);
    EXPECT_EQ (registerRequests (1), std::make_pair (2, 0));

    // Now both reads work, once.
    device->clearFaults();
    device->clearRecords();
    EXPECT_EQ (api.getIntParameter (TYX_TDM_BITS_PER_WORD, &value), TYX_OK);
    EXPECT_EQ (value, 24);
    EXPECT_EQ (api.setIntParameter (TYX_TDM_BITS_PER_FRAME, 256), TYX_OK);
    EXPECT_EQ (api.getIntParameter (TYX_TDM_BITS_PER_FRAME, &value), TYX_OK);
    EXPECT_EQ (value, 256);
    // Three calls, two reads: the first call loads both registers and the others work on the copy.
    // The get after the set sees 256 although nothing has been sent yet.
    EXPECT_EQ (registerRequests (1), std::make_pair (2, 0));

    // The version read fails on its own.
    device->clearRecords();
    device->failRequest (registerSelector);
    EXPECT_EQ (api.getIntParameter (TYX_TDM_FIRMWARE_VERSION, &value), TYX_REQUEST_FAILED);
    // One read only: the copy is already there, so just the version register is asked for.
    EXPECT_EQ (registerRequests (1), std::make_pair (1, 0));

    // A failed write of the control register sends nothing more.
    device->clearRecords();
    device->failRequest (registerSelector);
    EXPECT_EQ (api.writeCachedRegisters(), TYX_REQUEST_FAILED);
    // The control register goes first; when it fails, the FSYNC register is not tried.
    EXPECT_EQ (registerRequests (1), std::make_pair (0, 1));

    device->clearFaults();
    // The copy has outlived the failed write, so sending it again needs no new read and no
    // repeated setter.
    EXPECT_EQ (api.writeCachedRegisters(), TYX_OK);
    // 0x0002 with both frame bits set is 0x000E. Bit 4 stays clear, because the phase delay setter
    // above failed before it changed anything.
    EXPECT_EQ (registersOf (1, { { 1, 0x000E }, { 2, 0x0010 } }), "");
    EXPECT_EQ (api.getIntParameter (TYX_TDM_FIRMWARE_VERSION, nullptr), TYX_INVALID_VALUE);
}

TEST (LibraryBuffers, TextsAreCutBetweenWholeCharacters)
{
    // "aé€𝄞": 1, 2, 3 and 4 bytes.
    const auto text = juce::String::fromUTF8 (u8"a\u00e9\u20ac\U0001D11E");
    // Guards the sizes in the table, which count on 1 + 2 + 3 + 4 bytes.
    ASSERT_EQ (text.getNumBytesAsUTF8(), 10u);

    struct Case
    {
        size_t size;
        int characters;
    };

    // One byte of each size is for the ending zero. Size 3 has two bytes for text, enough for the
    // first character but only half of the second, so one character is kept. Size 10 is one byte
    // short of the whole text and drops the last character; size 11 holds all four.
    const Case cases[] = { { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 6, 2 }, { 7, 3 }, { 10, 3 }, { 11, 4 }, { 20, 4 } };

    for (const auto& c : cases)
    {
        // One guard byte on each side of the part handed to copyText, to show a write before its
        // start or past its end.
        std::vector<char> buffer (c.size + 2, '#');
        TyxInterface::copyText (text, buffer.data() + 1, c.size);
        EXPECT_EQ (juce::String::fromUTF8 (buffer.data() + 1), text.substring (0, c.characters)) << "size " << c.size;
        EXPECT_EQ (buffer.front(), '#') << "size " << c.size;
        EXPECT_EQ (buffer.back(), '#') << "size " << c.size;
    }
}
