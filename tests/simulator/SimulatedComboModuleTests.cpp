// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedComboModule.h"
#include "simulator/SimulatedUnit.h"
#include "tests/support/ModuleRegisterRequests.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The register helpers address module 1, so this has to stay 1.
constexpr int comboSlot = 1;

/** A unit with the combination module in slot 1, reached by the host's register
    requests. */
struct ComboUnit
{
    ComboUnit()
    {
        unit->setModule (comboSlot, SimulatedComboModule::moduleCode);
        // Sensor readings depend on the meter time, so each test begins from the same point.
        unit->setMeterTime (0.0);
    }

    int read (juce::uint8 address) { return vorn::test::readModule1Register (*unit, address); }
    bool write (juce::uint8 address, juce::uint16 value) { return vorn::test::writeModule1Register (*unit, address, value); }

    SimulatedUnit::Ptr unit { new SimulatedUnit() };
};

// Bit 15 of register 7 is the latch, and the low 12 bits hold the current reading.
constexpr int overCurrent = 0x8000;
} // namespace

TEST (SimulatedComboModule, RegistersAsTheHostSeesThem)
{
    ComboUnit c;

    EXPECT_EQ (c.read (0), SimulatedComboModule::defaultVersion);
    EXPECT_EQ (c.read (1), SimulatedComboModule::defaultSerialHigh);
    EXPECT_EQ (c.read (2), SimulatedComboModule::defaultSerialLow);
    EXPECT_EQ (c.read (3), 0x00ff) << "no outputs yet, open inputs high";

    // Outputs in the high byte as written, inputs in the low byte from the pins.
    ASSERT_TRUE (c.write (3, 0xa5ff));
    SimulatedComboModule::setInputs (*c.unit, comboSlot, 0x3c);
    // 0xa5 comes from the write and 0x3c from the pins; the 0xff written to the low byte has no
    // effect.
    EXPECT_EQ (c.read (3), 0xa53c);

    // Reporting registers ignore writes.
    ASSERT_TRUE (c.write (0, 0x1234));
    // The request itself succeeds although the value is dropped, so a host gets no error from
    // writing here.
    ASSERT_TRUE (c.write (10, 0));
    EXPECT_EQ (c.read (0), SimulatedComboModule::defaultVersion);
    // A lower bound, because the pressure moves; it only has to show that the written 0 was not
    // stored.
    EXPECT_GT (c.read (10), 900);

    // The supply monitor follows the variable supply only while it is on.
    ASSERT_TRUE (c.write (4, 0x8000 | 3300));
    // Bit 0x8000 does not switch the supply on, so the monitor reads 0. With 0x4000 it shows the
    // 3300 set in the low bits.
    EXPECT_EQ (c.read (5), 0);
    ASSERT_TRUE (c.write (4, 0x4000 | 3300));
    EXPECT_EQ (c.read (5), 3300);
    EXPECT_EQ (c.unit->getModuleRegister (comboSlot, 4), 0x4000 | 3300);
}

// The steps run in order on one unit, each starting from the state the previous one left, so none
// can be moved or removed alone.
TEST (SimulatedComboModule, OverCurrentLatchesUntilRearmed)
{
    struct Step
    {
        const char* what;
        std::function<void (ComboUnit&)> act;
        int register7;
    };

    const Step steps[] = {
        { "range 2, threshold 1600 steps (0.1 A), supply on, 50 mA",
          [] (ComboUnit& c)
          {
              // In this range 0.1 A is 1600 steps, or 16000 per ampere: 50 mA reads 800 and 0.2 A
              // reads 3200.
              c.write (6, 0x2000 | 1600);
              c.write (4, 0x4000 | 5000);
              SimulatedComboModule::setLoadCurrent (*c.unit, comboSlot, 0.05);
          },
          800 },
        { "0.2 A trips", [] (ComboUnit& c)
          { SimulatedComboModule::setLoadCurrent (*c.unit, comboSlot, 0.2); },
          overCurrent | 3200 },
        { "back to 50 mA, still latched", [] (ComboUnit& c)
          { SimulatedComboModule::setLoadCurrent (*c.unit, comboSlot, 0.05); },
          overCurrent | 800 },
        { "supply off: no current, still latched", [] (ComboUnit& c)
          { c.write (4, 0); },
          overCurrent },
        { "writing register 7 clears", [] (ComboUnit& c)
          { c.write (7, 0); },
          0 },
        { "on again at 0.2 A trips again", [] (ComboUnit& c)
          {
              // The load is still 50 mA when the supply returns, below the threshold. The trip
              // comes from the next line, where 3200 exceeds 1600.
              c.write (4, 0x4000 | 5000);
              SimulatedComboModule::setLoadCurrent (*c.unit, comboSlot, 0.2);
          },
          overCurrent | 3200 },
        { "a higher threshold re-arms", [] (ComboUnit& c)
          { c.write (6, 0x2000 | 4080); },
          3200 },
        { "beyond the range the reading saturates", [] (ComboUnit& c)
          {
              // In this range 0.2 A exceeds what 12 bits can hold, so the reading stops at 0xfff,
              // or 4095. That is still above the threshold of 4080 and trips the latch.
              c.write (6, 0x0000 | 4080);
              SimulatedComboModule::setLoadCurrent (*c.unit, comboSlot, 0.2);
          },
          overCurrent | 0xfff },
    };

    ComboUnit c;

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.act (c);
        // Reading does not clear the latch: the later steps still find it set after this read.
        EXPECT_EQ (c.read (7), s.register7);
    }
}

TEST (SimulatedComboModule, SensorReadingsMoveWithinPlausibleBounds)
{
    struct Case
    {
        juce::uint8 address;
        // Multiplies the raw register value. Temperature counts sixteenths of a degree, so 20 to
        // 25 degrees is raw 320 to 400.
        double scale; // to the unit
        double low;
        double high;
    };

    const Case cases[] = {
        { 10, 1.0, 1000.0, 1020.0 },    // hPa
        { 11, 1.0 / 16.0, 20.0, 25.0 }, // degrees Celsius
        { 12, 1.0, 40.0, 50.0 },        // percent
    };

    ComboUnit c;

    for (const auto& k : cases)
    {
        SCOPED_TRACE ((int) k.address);
        juce::Array<int> seen;

        // Twelve samples, from 0 to 82.5.
        for (double t = 0.0; t < 90.0; t += 7.5)
        {
            c.unit->setMeterTime (t);
            const auto raw = c.read (k.address);
            EXPECT_GE (raw * k.scale, k.low);
            EXPECT_LE (raw * k.scale, k.high);
            // Keeps distinct values only, so a constant reading would leave a single entry.
            seen.addIfNotAlreadyThere (raw);
        }

        EXPECT_GT (seen.size(), 1) << "the reading moves";
    }
}
