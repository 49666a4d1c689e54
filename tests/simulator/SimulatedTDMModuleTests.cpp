// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedTDMModule.h"
#include "simulator/SimulatedUnit.h"
#include "tests/support/ModuleRegisterRequests.h"

#include <gtest/gtest.h>

namespace
{
// Must match the module number built into the register helpers.
constexpr int tdmSlot = 1;

/** A unit with a TDM module in slot 1, reached by the host's register requests. */
struct TdmUnit
{
    explicit TdmUnit (juce::uint8 code = 6) { unit->setModule (tdmSlot, code); }

    int read (juce::uint8 address) { return vorn::test::readModule1Register (*unit, address); }
    bool write (juce::uint8 address, juce::uint16 value) { return vorn::test::writeModule1Register (*unit, address, value); }

    // Sends the reset as a class request with one data byte; a return of 1 means that the byte was
    // taken.
    bool reset()
    {
        juce::uint8 zero = 0;
        return unit->handleRequest ({ 0x21, 0x01, (juce::uint16) ((0x81 << 8) | 0), 0xa400, 1 }, &zero) == 1;
    }

    SimulatedUnit::Ptr unit { new SimulatedUnit() };
};
} // namespace

TEST (SimulatedTDMModule, EveryTdmCodeStartsLoadedWithTheDefaultFormat)
{
    for (juce::uint8 code : { 5, 6, 11 })
    {
        TdmUnit t (code);
        // Loader state 5 means ready. In any lower state the other registers would read 0xffff.
        EXPECT_EQ (t.read (0xd0), 5) << (int) code;
        EXPECT_EQ (t.read (0x00), SimulatedTDMModule::defaultVersion) << (int) code;
        EXPECT_EQ (t.read (0x01), 0x020f) << (int) code;
        EXPECT_EQ (t.read (0x02), 0x2000) << (int) code;
    }

    // Other modules keep plain, empty stores.
    TdmUnit analog (1);
    EXPECT_EQ (analog.read (0xd0), 0);
    EXPECT_EQ (analog.read (0x00), 0);
}

TEST (SimulatedTDMModule, TheLoaderStepsTowardsReadyWithEachPoll)
{
    TdmUnit t;
    // Set directly on the unit, without a host request, to start two steps short of ready.
    t.unit->setModuleRegister (tdmSlot, 0xd0, 3);

    // Until the loader is ready the firmware does not answer.
    EXPECT_EQ (t.read (0x00), 0xffff);
    EXPECT_EQ (t.read (0x01), 0xffff);
    // Reading 0xd0 returns the current state and then advances it. The two reads before this one
    // were of other registers and moved nothing, so it is still 3.
    EXPECT_EQ (t.read (0xd0), 3);
    EXPECT_EQ (t.read (0x02), 0xffff);
    EXPECT_EQ (t.read (0xd0), 4); // the step after this poll makes it ready
    // The poll that returned 4 has already moved the state to 5, so the firmware answers before
    // any poll has shown 5.
    EXPECT_EQ (t.read (0x02), 0x2000);
    EXPECT_EQ (t.read (0xd0), 5);
    EXPECT_EQ (t.read (0xd0), 5);
    EXPECT_EQ (t.read (0x00), SimulatedTDMModule::defaultVersion);

    // States past ready (a loader fault) and 0xffff (no loader) stay.
    for (juce::uint16 state : { 7, 0xffff })
    {
        t.unit->setModuleRegister (tdmSlot, 0xd0, state);
        EXPECT_EQ (t.read (0xd0), state);
        // The second read proves that the first did not advance the state.
        EXPECT_EQ (t.read (0xd0), state);
    }

    EXPECT_EQ (t.read (0x00), SimulatedTDMModule::defaultVersion) << "no loader: the firmware runs";
}

TEST (SimulatedTDMModule, AResetRestartsTheLoaderAndKeepsTheFormat)
{
    TdmUnit t;
    // Differs from the default 0x020f, so the check after the reset can tell a kept format from a
    // reloaded one.
    ASSERT_TRUE (t.write (0x01, 0x0207));
    ASSERT_TRUE (t.reset());

    // Read before any poll, while the loader is still starting.
    EXPECT_EQ (t.read (0x01), 0xffff);
    int polls = 0;

    // The condition itself does the polling. Reads of 1, 2, 3 and 4 are counted and the 5 ends the
    // loop, hence four. The limit of 10 stops a loader that never gets ready from hanging the
    // test.
    while (t.read (0xd0) != 5 && polls < 10)
        ++polls;

    EXPECT_EQ (polls, 4);
    EXPECT_EQ (t.read (0x01), 0x0207);
    EXPECT_EQ (t.unit->getModuleResetCount (tdmSlot), 1);
}

TEST (SimulatedTDMModule, AModuleWithoutFirmwareReportsVersionFfff)
{
    TdmUnit t;
    // The loader stays ready here, so 0xffff means missing firmware; polling the state first tells
    // this apart from a loader still at work.
    t.unit->setModuleRegister (tdmSlot, 0x00, 0xffff);
    EXPECT_EQ (t.read (0xd0), 5);
    EXPECT_EQ (t.read (0x00), 0xffff);
}

TEST (SimulatedTDMModule, AUnitFileWithoutRegistersStartsLoadedAndKeepsWhatItNames)
{
    juce::String error;
    // The file gives only slot and code, so the registers must be filled from the module's
    // defaults.
    auto unit = SimulatedUnit::fromXml (R"(<SimulatedUnit><Module slot="1" code="11"/></SimulatedUnit>)", error);
    ASSERT_NE (unit, nullptr) << error;
    EXPECT_EQ (unit->getModuleRegister (tdmSlot, 0x00), SimulatedTDMModule::defaultVersion);
    EXPECT_EQ (unit->getModuleRegister (tdmSlot, 0xd0), 5);

    // A value saved in the file must win over the default when it is loaded again.
    unit->setModuleRegister (tdmSlot, 0x00, 0xffff);
    auto reloaded = SimulatedUnit::fromXml (unit->toXml(), error);
    ASSERT_NE (reloaded, nullptr) << error;
    EXPECT_EQ (reloaded->getModuleRegister (tdmSlot, 0x00), 0xffff);
}
