// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/library/UnitFolder.h"
#include "tests/support/HostileXml.h"

#include "device/codecs/TDMRegisterCodec.h"
#include "device/usb/UsbDevice.h"

#include <atomic>
#include <functional>
#include <thread>

using vorn::test::makeUnit;
using vorn::test::UnitFolder;

namespace
{
// Pairs a call with its name, so that a failure inside the loop over the table tells which
// function gave the wrong result.
struct Call
{
    const char* name;
    std::function<int()> call;
};

// Every function that reports a result, called with arguments that would be valid.
std::vector<Call> everyIntFunction()
{
    // The lambdas run after this function has returned and capture nothing. Static storage lets
    // them use these variables without a capture and keeps the pointers they pass valid.
    static int intValue;
    static double doubleValue;
    static char buffer[64];
    static size_t required;

    return {
        { "TYX_isTYXConnected", []
          { return TYX_isTYXConnected(); } },
        { "TYX_getNumInputChannels", []
          { return TYX_getNumInputChannels(); } },
        { "TYX_getNumOutputChannels", []
          { return TYX_getNumOutputChannels(); } },
        { "TYX_hasInputGainControl", []
          { return TYX_hasInputGainControl (0); } },
        { "TYX_hasConstantCurrentControl", []
          { return TYX_hasConstantCurrentControl (0); } },
        { "TYX_hasTEDS", []
          { return TYX_hasTEDS (0); } },
        { "TYX_getInputGain", []
          { return TYX_getInputGain (0, &intValue); } },
        { "TYX_setInputGain", []
          { return TYX_setInputGain (0, 10); } },
        { "TYX_getConstantCurrentState", []
          { return TYX_getConstantCurrentState (0, &intValue); } },
        { "TYX_setConstantCurrentState", []
          { return TYX_setConstantCurrentState (0, true); } },
        { "TYX_getTEDSProperties", []
          { return TYX_getTEDSProperties (0, buffer, sizeof (buffer), &required); } },
        { "TYX_hasOutputGainControl", []
          { return TYX_hasOutputGainControl (0); } },
        { "TYX_hasOutputLimitControl", []
          { return TYX_hasOutputLimitControl (0); } },
        { "TYX_getOutputGain", []
          { return TYX_getOutputGain (0, &intValue); } },
        { "TYX_setOutputGain", []
          { return TYX_setOutputGain (0, 10); } },
        { "TYX_getOutputLimitVolts", []
          { return TYX_getOutputLimitVolts (0, &doubleValue); } },
        { "TYX_setOutputLimitVolts", []
          { return TYX_setOutputLimitVolts (0, 1.0); } },
        { "TYX_hasComboModule", []
          { return TYX_hasComboModule (0); } },
        { "TYX_hasTModule", []
          { return TYX_hasTModule (0); } },
        { "TYX_getModuleIntParameter", []
          { return TYX_getModuleIntParameter (0, TYX_COMBO_FIRMWARE_VERSION, &intValue); } },
        { "TYX_setModuleIntParameter", []
          { return TYX_setModuleIntParameter (0, TYX_COMBO_AUX_OUTPUTS, 1); } },
        { "TYX_getModuleDoubleParameter", []
          { return TYX_getModuleDoubleParameter (0, TYX_COMBO_MEASURED_CURRENT_AMPS, &doubleValue); } },
        { "TYX_setModuleDoubleParameter", []
          { return TYX_setModuleDoubleParameter (0, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, 0.1); } },
        { "TYX_updateTDM", []
          { return TYX_updateTDM (0); } },
    };
}

// Runs the table, then handles the functions that return no result: the error text must not be
// written, while the library version is given even without TYX_initialize.
void expectNotInitialised (const char* when)
{
    for (const auto& c : everyIntFunction())
        EXPECT_EQ (c.call(), TYX_NOT_INITIALIZED) << c.name << " " << when;

    // Filled to the last byte with 'x', so that even an empty string, which writes just a
    // terminator at text[0], would show. There is no terminator yet, so the first character is
    // compared and not the string.
    char text[8] = { 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x' };
    TYX_getErrorString (text, sizeof (text));
    EXPECT_EQ (text[0], 'x') << "TYX_getErrorString wrote " << when;

    TYX_getLibraryVersion (text, sizeof (text));
    EXPECT_STREQ (text, "4.1") << when;

    TYX_shutdown(); // nothing to do, and harmless
}
} // namespace

TEST (LibraryLifecycle, EveryFunctionReportsNotInitialisedBeforeInitializeAndAfterShutdown)
{
    UnitFolder units;
    // The unit is there before the first round, so a missing unit can't be the reason for the
    // refusals.
    units.add (*makeUnit (ModuleType::cModule, ModuleType::tModuleV2));

    expectNotInitialised ("before TYX_initialize");

    TYX_initialize();
    // Shows that the library really came up in between, so the second round tests the effect of
    // TYX_shutdown and not a library that was still uninitialised.
    EXPECT_EQ (TYX_isTYXConnected(), 1);
    TYX_shutdown();

    expectNotInitialised ("after TYX_shutdown");
}

// With no unit plugged in, the code returned shows which check came first. A null pointer or a bad
// input gain is reported ahead of the missing unit, the NaN limit comes after it, and the module
// parameter calls answer TYX_INVALID_MODULE instead of TYX_NO_UNIT.
TEST (LibraryLifecycle, WithoutAUnitTheChecksComeInTheirOrder)
{
    UnitFolder units;
    TYX_initialize();

    // None of these starting values is zero or empty, so a variable preset to zero can be told
    // from one that was left alone.
    int value = 123;
    double volts = 5.0;
    char buffer[16] = "untouched";
    size_t required = 77;

    // The calls that need the locals above capture them by reference, so the table must be used
    // within this test.
    struct Case
    {
        const char* name;
        std::function<int()> call;
        int expected;
    };

    const Case cases[] = {
        { "isTYXConnected", []
          { return TYX_isTYXConnected(); },
          0 },
        { "input count", []
          { return TYX_getNumInputChannels(); },
          0 },
        { "output count", []
          { return TYX_getNumOutputChannels(); },
          0 },
        { "hasInputGainControl", []
          { return TYX_hasInputGainControl (0); },
          TYX_NO_UNIT },
        { "hasTEDS", []
          { return TYX_hasTEDS (0); },
          TYX_NO_UNIT },
        { "hasOutputLimitControl", []
          { return TYX_hasOutputLimitControl (0); },
          TYX_NO_UNIT },
        { "getInputGain", [&]
          { return TYX_getInputGain (0, &value); },
          TYX_NO_UNIT },
        { "getInputGain with a null pointer", []
          { return TYX_getInputGain (0, nullptr); },
          TYX_INVALID_INPUT_CHANNEL },
        { "getConstantCurrentState with a null pointer", []
          { return TYX_getConstantCurrentState (0, nullptr); },
          TYX_INVALID_INPUT_CHANNEL },
        { "setInputGain 5: the value is checked before the unit", []
          { return TYX_setInputGain (0, 5); },
          TYX_INVALID_VALUE },
        { "setInputGain 10", []
          { return TYX_setInputGain (0, 10); },
          TYX_NO_UNIT },
        { "setConstantCurrentState", []
          { return TYX_setConstantCurrentState (0, true); },
          TYX_NO_UNIT },
        { "getOutputGain with a null pointer", []
          { return TYX_getOutputGain (0, nullptr); },
          TYX_INVALID_OUTPUT_CHANNEL },
        { "getOutputGain", [&]
          { return TYX_getOutputGain (0, &value); },
          TYX_NO_UNIT },
        { "setOutputGain", []
          { return TYX_setOutputGain (0, 3); },
          TYX_NO_UNIT },
        { "getOutputLimitVolts with a null pointer", []
          { return TYX_getOutputLimitVolts (0, nullptr); },
          TYX_INVALID_OUTPUT_CHANNEL },
        { "getOutputLimitVolts", [&]
          { return TYX_getOutputLimitVolts (0, &volts); },
          TYX_NO_UNIT },
        { "setOutputLimitVolts of NaN: the unit is checked first", []
          { return TYX_setOutputLimitVolts (0, std::nan ("")); },
          TYX_NO_UNIT },
        { "getTEDSProperties", [&]
          { return TYX_getTEDSProperties (0, buffer, sizeof (buffer), &required); },
          TYX_NO_UNIT },
        { "hasComboModule", []
          { return TYX_hasComboModule (0); },
          0 },
        { "hasTModule", []
          { return TYX_hasTModule (1); },
          0 },
        { "getModuleIntParameter", [&]
          { return TYX_getModuleIntParameter (0, TYX_COMBO_FIRMWARE_VERSION, &value); },
          TYX_INVALID_MODULE },
        { "updateTDM", []
          { return TYX_updateTDM (0); },
          TYX_INVALID_MODULE },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.call(), c.expected) << c.name;

    EXPECT_EQ (value, 0) << "a get presets its value before the unit check";
    EXPECT_EQ (volts, 0.0);
    // The TEDS call differs from the gain and limit gets: when there is no unit it leaves both the
    // buffer and the required size as they were.
    EXPECT_STREQ (buffer, "untouched");
    EXPECT_EQ (required, 77u);
}

// The stages build on one another: the unit file, the error text and the modules in the slots
// carry over from one to the next, so moving a stage changes what the later ones start from.
TEST (LibraryLifecycle, InitializeAgainStartsAfreshAndHotPlugIsTakenInAtTheNextCall)
{
    UnitFolder units;
    auto file = units.add (*makeUnit (ModuleType::aModule, ModuleType::cModule));

    TYX_initialize();
    ASSERT_EQ (TYX_isTYXConnected(), 1);

    // A failed request leaves its text: the module of slot 0 is taken out behind the
    // library's back, so the unit has four inputs left and refuses a request to input 6.
    UnitFolder::change (file, [] (SimulatedUnit& unit)
                        { unit.setModule (0, 0); });
    int gain = 0;
    // The failure is TYX_REQUEST_FAILED and not an invalid channel: the library still goes by the
    // unit it saw at TYX_initialize, sends the request, and the unit turns it down.
    EXPECT_EQ (TYX_getInputGain (6, &gain), TYX_REQUEST_FAILED);

    char text[128] = {};
    TYX_getErrorString (text, sizeof (text));
    EXPECT_TRUE (juce::String (text).startsWith ("Error getting MIC gain 6: Error ")) << text;

    // The unit now reports only a combination module in slot 1.
    TYX_initialize();
    // TYX_initialize was called again without a TYX_shutdown, and it has to drop the old error
    // text as well as read the modules anew.
    TYX_getErrorString (text, sizeof (text));
    EXPECT_STREQ (text, "") << "a new object starts with an empty error text";
    EXPECT_EQ (TYX_isTYXConnected(), 1);
    EXPECT_EQ (TYX_hasComboModule (0), 0);
    EXPECT_EQ (TYX_hasComboModule (1), 1);

    // -1 marks the value as unwritten. The empty slot 0 gives TYX_NO_MODULE_PARAMETERS, which is a
    // different answer from the TYX_INVALID_MODULE that a slot number out of range gets.
    int version = -1;
    EXPECT_EQ (TYX_getModuleIntParameter (0, TYX_COMBO_FIRMWARE_VERSION, &version), TYX_NO_MODULE_PARAMETERS);
    EXPECT_EQ (version, -1) << "a module without parameters leaves the value alone";
    EXPECT_EQ (TYX_getModuleIntParameter (1, TYX_COMBO_FIRMWARE_VERSION, &version), TYX_OK);

    // Removal and arrival between calls, with nothing but calls to deliver them.
    ASSERT_TRUE (file.moveFileTo (units.folder.getChildFile ("parked.txt")));

    // Under its .txt name the file no longer counts as a plugged-in unit, but it keeps the unit's
    // state for the return. The loop has to go on calling the library, since a call is what takes
    // the change in; it gives up after 200 tries with 10 ms sleeps, about two seconds.
    bool gone = false;
    for (int i = 0; i < 200 && ! gone; ++i, juce::Thread::sleep (10))
        gone = TYX_isTYXConnected() == 0;

    EXPECT_TRUE (gone) << "the removal was not taken in";
    EXPECT_EQ (TYX_getNumInputChannels(), 0);

    ASSERT_TRUE (units.folder.getChildFile ("parked.txt").moveFileTo (file));

    bool back = false;
    for (int i = 0; i < 200 && ! back; ++i, juce::Thread::sleep (10))
        back = TYX_isTYXConnected() == 1;

    EXPECT_TRUE (back) << "the arrival was not taken in";
    // These four inputs belong to the combination module in slot 1, as slot 0 was emptied earlier.
    EXPECT_EQ (TYX_getNumInputChannels(), 4);

    // The channel functions serve the unit plugged in again at once.
    UnitFolder::change (file, [] (SimulatedUnit& unit)
                        { unit.setModule (0, ModuleType::aModule); });
    TYX_initialize();
    // Tests the condition before it sleeps, so a change that is already visible costs no wait. The
    // limit is again 200 tries, about two seconds plus the time of the calls themselves.
    const auto eventually = [] (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 200; ++i, juce::Thread::sleep (10))
            if (condition())
                return true;

        return false;
    };

    ASSERT_TRUE (file.moveFileTo (units.folder.getChildFile ("parked.txt")));
    // The gain call is its own probe here: it must notice the removal without a call to
    // TYX_isTYXConnected before it.
    EXPECT_TRUE (eventually ([&]
                             { return TYX_getInputGain (0, &gain) == TYX_NO_UNIT; }));
    ASSERT_TRUE (units.folder.getChildFile ("parked.txt").moveFileTo (file));
    EXPECT_TRUE (eventually ([&]
                             { return TYX_isTYXConnected() == 1; }));
    // One attempt, with no polling and no TYX_initialize since the unit came back: once the
    // library reports the unit, its channels must work.
    EXPECT_EQ (TYX_getInputGain (0, &gain), TYX_OK);

    // The module-parameter objects were made at TYX_initialize and keep the old unit:
    // their calls fail and say why, until TYX_initialize makes new ones.
    version = -1;
    EXPECT_EQ (TYX_getModuleIntParameter (1, TYX_COMBO_FIRMWARE_VERSION, &version), TYX_REQUEST_FAILED);
    // The value was set back to -1 because the successful read earlier in this test had filled it
    // in.
    EXPECT_EQ (version, -1);
    TYX_getErrorString (text, sizeof (text));
    EXPECT_TRUE (juce::String (text).contains ("TYX_initialize")) << text;

    TYX_initialize();
    EXPECT_EQ (TYX_getModuleIntParameter (1, TYX_COMBO_FIRMWARE_VERSION, &version), TYX_OK);
    EXPECT_EQ (TYX_getInputGain (0, &gain), TYX_OK);
}

TEST (LibraryLifecycle, EveryCallIsSentAndTheFirstAnswerServesTheRest)
{
    // A unit that answers nothing in time, then slowly, then at once: no call is
    // refused unsent, and each succeeds from the first answer on.
    UnitFolder units;
    auto unit = makeUnit (ModuleType::aModule, 0);
    auto file = units.add (*unit);
    TYX_initialize();

    int gain = 0;
    // Changes the latency through the unit's file while the library stays initialised, so the
    // calls below all run against the same library state.
    const auto setLatency = [&file] (int ms)
    { UnitFolder::change (file, [ms] (SimulatedUnit& u)
                          { u.setLatency (ms); }); };

    // Half a second beyond the time-out, so the unit's answer comes too late for the call.
    setLatency (UsbDevice::transferTimeoutMs + 500);
    EXPECT_EQ (TYX_getInputGain (0, &gain), TYX_REQUEST_FAILED);

    // The second call is timed because its result alone proves little: a library that had given
    // the unit up would fail too, but at once. Lasting about the whole time-out shows that the
    // request went out. The 100 ms taken off allow for timer inaccuracy.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (TYX_getInputGain (0, &gain), TYX_REQUEST_FAILED);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, UsbDevice::transferTimeoutMs - 100.0) << "sent, and waited its time-out";

    // Slow, but within the time-out. Both a get and a set must succeed straight after the two
    // failures, without a new TYX_initialize.
    setLatency (150);
    EXPECT_EQ (TYX_getInputGain (0, &gain), TYX_OK);
    EXPECT_EQ (TYX_setInputGain (0, 10), TYX_OK);

    setLatency (0);
    EXPECT_EQ (TYX_getInputGain (0, &gain), TYX_OK);
    // 10 is the gain set while the unit was slow, so this also shows that the slow set reached the
    // unit.
    EXPECT_EQ (gain, 10);
}

// Each kind of call that sends requests, on a unit just under the whole time-out and
// just over it: under, the call succeeds with the unit's answer to it; over, it fails
// (a channel call with the time-out's text), and the next call gets the unit's answer
// of then, not one of the call that gave up (nor a register cache it left half-read).
TEST (LibraryLifecycle, JustUnderTheTimeOutACallGetsItsAnswerAndJustOverItFailsAlone)
{
    // Overhead adds to the latency. Below the time-out it eats into the 200 ms margin, which
    // therefore has to be generous; above it, overhead just carries the call further past the
    // limit, so 50 ms are enough.
    constexpr int under = UsbDevice::transferTimeoutMs - 200;
    constexpr int over = UsbDevice::transferTimeoutMs + 50;

    // A case is either a get or a set. A get has setAnswer and leaves stored null; a set has
    // stored and leaves setAnswer null. The loop uses these nulls to choose what it prepares and
    // what it compares.
    struct Case
    {
        const char* name;
        juce::uint8 slot0, slot1;
        std::function<void (SimulatedUnit&, int)> setAnswer; // what the unit will answer
        std::function<int (int&)> call;                      // the call and what it got
        std::function<int (SimulatedUnit&)> stored;          // for a set: what the unit holds
        int failed;                                          // the result of a call that timed out
        bool told;                                           // TYX_getErrorString then gives its text
    };

    // Puts the width into a register value that starts at 0, so the register's other fields are
    // zero.
    const auto fsyncWidth = [] (int width)
    { return TDMRegisterCodec::fsyncWidth.with (0, width); };

    // The result of a time-out depends on the kind of call: the combination module's register read
    // gives -1, the other three give TYX_REQUEST_FAILED. The error text is expected from the two
    // channel calls and not from the module parameters.
    const Case cases[] = {
        { "a channel control's get", ModuleType::aModule, 0, [] (SimulatedUnit& u, int v)
          { u.setMicGain (0, (juce::uint8) v); },
          [] (int& got)
          { return TYX_getInputGain (0, &got); },
          nullptr, TYX_REQUEST_FAILED, true },
        { "a channel control's set", ModuleType::aModule, 0, nullptr, [] (int& got)
          { got = 100; return TYX_setInputGain (0, 100); },
          [] (SimulatedUnit& u)
          { return (int) u.getMicGain (0); },
          TYX_REQUEST_FAILED, true },
        { "a combination module register", ModuleType::aModule, ModuleType::cModule, [] (SimulatedUnit& u, int v)
          { u.setModuleRegister (1, 0x00, (juce::uint16) v); },
          [] (int& got)
          { return TYX_getModuleIntParameter (1, TYX_COMBO_FIRMWARE_VERSION, &got); },
          nullptr, -1, false },
        { "the TDM module's two registers", ModuleType::aModule, ModuleType::tModuleV2, [fsyncWidth] (SimulatedUnit& u, int v)
          { u.setModuleRegister (1, TDMRegisterCodec::fsyncAddress, fsyncWidth (v)); },
          [] (int& got)
          { return TYX_getModuleIntParameter (1, TYX_TDM_FSYNC_WIDTH, &got); },
          nullptr, TYX_REQUEST_FAILED, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder and unit for each case, so no latency or register value carries over from
        // the case before.
        UnitFolder units;
        auto file = units.add (*makeUnit (c.slot0, c.slot1));
        const auto change = [&file] (std::function<void (SimulatedUnit&)> f)
        { UnitFolder::change (file, f); };
        const auto at = [&change] (int latency)
        { change ([latency] (SimulatedUnit& u)
                  { u.setLatency (latency); }); };

        // Each part starts afresh at no latency, so that nothing is cached or silent.
        const auto expectAnswer = [&] (int answer)
        {
            // Starts at -1, which is neither of the expected answers 10 and 100, so a call that
            // returns TYX_OK without delivering a value is caught.
            int got = -1;
            EXPECT_EQ (c.call (got), TYX_OK);

            // For a set, got holds the value that was sent, 100, and it is compared with the
            // unit's state read afresh from its file. The answer argument then plays no part.
            if (c.stored != nullptr)
                EXPECT_EQ (c.stored (*UnitFolder::read (file)), got);
            else
                EXPECT_EQ (got, answer) << "this call's own answer";
        };

        // The latency is brought to zero ahead of TYX_initialize and raised after it, so the delay
        // falls on the call under test and not on the start-up.
        at (0);
        TYX_initialize();

        if (c.setAnswer != nullptr)
            change ([&] (SimulatedUnit& u)
                    { c.setAnswer (u, 10); });

        at (under);
        expectAnswer (10);

        at (0);
        TYX_initialize();
        at (over);
        int got = -1;
        EXPECT_EQ (c.call (got), c.failed);
        char text[256] = {};
        TYX_getErrorString (text, sizeof (text));
        // Compares in both directions: the time-out's code must be in the text of a channel call,
        // and it must be absent after a module parameter call.
        EXPECT_EQ (juce::String (text).contains ("Error fffffff9"), c.told) << text;

        // No TYX_initialize follows the failed call this time. The unit's answer changes from 10
        // to 100, so a late reply to the abandoned call, or registers cached from it, would show
        // up as a value other than 100.
        at (0);

        if (c.setAnswer != nullptr)
            change ([&] (SimulatedUnit& u)
                    { c.setAnswer (u, 100); });

        expectAnswer (100);
    }
}

// The channel count and the module objects depend on different things. With firmware 0x481F the
// unit still has its 14 inputs but no usable module in slot 0; with one configuration it is
// connected and has neither.
TEST (LibraryLifecycle, ModuleParameterObjectsNeedActualTypesFromTheUnit)
{
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        juce::uint8 configurations;
        int inputs;
        int comboResult; // of a parameter read on slot 0
    };

    // 0x4820 and 0x481F are neighbours, so the two rows pin the exact version from which module
    // parameters are available.
    const Case cases[] = {
        { "current firmware", 0x4830, 2, 14, TYX_OK },
        { "firmware 0x4820", 0x4820, 2, 14, TYX_OK },
        { "firmware below 0x4820 reports no actual types", 0x481F, 2, 14, TYX_INVALID_MODULE },
        { "firmware-upgrade mode: connected, but no modules", 0x4830, 1, 0, TYX_INVALID_MODULE },
    };

    for (const auto& c : cases)
    {
        UnitFolder units;
        auto unit = makeUnit (ModuleType::cModule, ModuleType::tModuleV3, c.firmware);
        unit->setNumConfigurations (c.configurations);
        // Seeds the register behind TYX_COMBO_FIRMWARE_VERSION, so the check below can expect 0xB4
        // and not just any successful read.
        unit->setModuleRegister (0, 0, 0xB4);
        units.add (*unit);
        TYX_initialize();

        EXPECT_EQ (TYX_isTYXConnected(), 1) << c.name;
        EXPECT_EQ (TYX_getNumInputChannels(), c.inputs) << c.name;

        int version = -1;
        EXPECT_EQ (TYX_getModuleIntParameter (0, TYX_COMBO_FIRMWARE_VERSION, &version), c.comboResult) << c.name;
        // The valid slots are 0 and 1; -1 and 2 lie just outside and must be refused whatever the
        // firmware.
        EXPECT_EQ (TYX_getModuleIntParameter (-1, TYX_COMBO_FIRMWARE_VERSION, &version), TYX_INVALID_MODULE) << c.name;
        EXPECT_EQ (TYX_getModuleIntParameter (2, TYX_COMBO_FIRMWARE_VERSION, &version), TYX_INVALID_MODULE) << c.name;

        if (c.comboResult == TYX_OK)
        {
            EXPECT_EQ (version, 0xB4) << c.name;
            // The library is initialised here, yet the code is TYX_NOT_INITIALIZED: for this
            // function it also means that no TDM parameter has been read or set, so there is
            // nothing to send.
            EXPECT_EQ (TYX_updateTDM (1), TYX_NOT_INITIALIZED) << c.name << ": nothing cached yet";
            EXPECT_EQ (TYX_updateTDM (0), TYX_NO_MODULE_PARAMETERS) << c.name << ": the combination module has no cache";
        }
    }
}

TEST (LibraryLifecycle, StartsNoThreadOfItsOwn)
{
    // On Linux this directory holds one subdirectory for each thread of the process, so the count
    // also includes threads that the test program or JUCE started.
    auto countThreads = []
    { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };

    UnitFolder units;
    units.add (*makeUnit (ModuleType::aModule, ModuleType::tModuleV2));
    // Taken after the folder and the unit are set up, so that threads started by them would be
    // part of the baseline.
    const auto before = countThreads();

    TYX_initialize();
    EXPECT_EQ (TYX_getNumInputChannels(), 14);
    EXPECT_EQ (countThreads(), before);

    // A unit plugged in later is taken in by the next call, on this thread.
    units.add (*makeUnit (ModuleType::lModule, 0), "second.xml");
    // The result stays 1 with two units plugged in: it tells whether a unit is connected, not how
    // many.
    EXPECT_EQ (TYX_isTYXConnected(), 1);
    EXPECT_EQ (countThreads(), before);
}

TEST (LibraryLifecycle, CallsFromSeveralThreadsAtOnceKeepTheErrorTextWhole)
{
    UnitFolder units;
    auto file = units.add (*makeUnit (ModuleType::aModule, 0));
    TYX_initialize();

    // The module leaves behind the library's back: every request now fails and
    // replaces the error text, while other threads read it.
    UnitFolder::change (file, [] (SimulatedUnit& unit)
                        { unit.setModule (0, 0); });

    // Four threads count failures here, so the counters are atomic; they are compared once the
    // threads have ended.
    std::atomic<int> wrongResults { 0 }, tornTexts { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // counters are captured by reference and stay in scope until after the joins.
        threads.emplace_back ([&, t]
                              {
                                  for (int i = 0; i < 200; ++i)
                                  {
                                      int gain = 0;

                                      // The thread's own failing call comes before its first read
                                      // of the text, so the text can't still be empty when it is
                                      // checked.
                                      if (TYX_getInputGain (t, &gain) != TYX_REQUEST_FAILED)
                                          ++wrongResults;

                                      char text[128] = {};
                                      TYX_getErrorString (text, sizeof (text));

                                      // Checks just the beginning that the four channels' messages
                                      // share. Another thread may replace the text between the two
                                      // calls, so thread 0 can rightly read the message about
                                      // input 3.
                                      if (! juce::String (text).startsWith ("Error getting MIC gain "))
                                          ++tornTexts;
                                  } });
    }

    // Joining comes first, so that the totals cover all 4 x 200 = 800 rounds and no thread still
    // uses the locals when the test ends.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (wrongResults.load(), 0);
    EXPECT_EQ (tornTexts.load(), 0);
}

TEST (LibraryLifecycle, HostileUnitFilesAreNotPluggedIn)
{
    // Files that once crashed TYX_initialize: the library reads unit files through the
    // same reader as the program, and a refused one is no unit.
    UnitFolder units;
    int index = 0;

    for (const auto& c : vorn::test::makeHostileXml ("<SimulatedUnit firmwareVersion='0x4830'", "</SimulatedUnit>"))
    {
        // Texts that the reader accepts are left out, since they could count as units and the
        // checks for zero below would fail.
        if (c.refused)
        {
            // The write is asserted because a file that was never created would also give no unit,
            // and the test would pass without having tried that text. The running number gives
            // each file its own name, so they all lie in the folder together when TYX_initialize
            // reads it.
            ASSERT_TRUE (units.folder.getChildFile ("hostile" + juce::String (++index) + ".xml").replaceWithText (c.text)) << c.name;
        }
    }

    TYX_initialize();
    EXPECT_EQ (TYX_isTYXConnected(), 0);
    EXPECT_EQ (TYX_getNumInputChannels(), 0);
}
