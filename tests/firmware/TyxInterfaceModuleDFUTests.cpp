// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FirmwareFixture.h"

#include "device/firmware/TyxInterfaceModuleDFU.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
using DFU = TyxInterfaceModuleDFU;

constexpr juce::uint32 location = 0x01230000;
constexpr int dfuInterface = 3; // audio control, two streaming interfaces, then the upgrade interface
const juce::String stallText ("Error fffffff7 (simulated fault)");

// The only request the unit gets in its normal mode; its index names the upgrade interface. The
// others go to the device that appears after the switch, where the index is 0.
const Transfer switchRequest { 0x21, 0xF2, 0, dfuInterface, 0 };
// Although it asks for a status, it is a host-to-device request with six bytes of data.
const Transfer statusRequest { 0x21, 0x03, 0, 0, 6 };
// Has the same request code as a data block, but no data and block number 0. A fault that counts
// 0x01 requests therefore counts this one too.
const Transfer closingDownload { 0x21, 0x01, 0, 0, 0 };
const Transfer restartRequest { 0x21, 0xF3, 0, 0, 0 };
const Transfer revertRequest { 0x21, 0xF1, 0, 0, 0 };

// The block number travels in the value field, counting from 0.
Transfer block (int number, int length) { return { 0x21, 0x01, number, 0, length }; }

/** The exchange a complete download of size bytes sends to the unit in firmware-upgrade mode. */
std::vector<Transfer> completeDownload (size_t size)
{
    // For 100 bytes: block 0 with 64 bytes, status, block 1 with 36 bytes, status, closing
    // download, status, restart, which is 7 requests. For 0 bytes the loop adds nothing and the
    // last three remain.
    std::vector<Transfer> out;

    for (size_t offset = 0, n = 0; offset < size; offset += DFU::blockSize, ++n)
    {
        out.push_back (block ((int) n, (int) juce::jmin ((size_t) DFU::blockSize, size - offset)));
        out.push_back (statusRequest);
    }

    out.push_back (closingDownload);
    out.push_back (statusRequest);
    out.push_back (restartRequest);
    return out;
}

// Follows one unit through two USB devices. A start sends the switch request to device; the unit
// then comes back in firmware-upgrade mode, and the worker made for it passes through launched(),
// which stores that second device in dfuDevice and lets onLaunch prepare it. Tests check the
// switch on the first device and the transfer on the second.
class InterfaceDFUTest : public SimulatedUnitsFixture
{
protected:
    InterfaceDFUTest()
    {
        updater = std::make_unique<DFU> (*units);
        updater->makeWorker = RecordingWorker::factory (workers, [this] (BackgroundJob& job)
                                                        { launched (job); });
        updater->pacing = { 10000, 0, 1 };
    }

    // The updater refers to units, so it has to go first. Doing this in the destructor body also
    // ends a running job while the members its callbacks use still exist; updater is declared
    // first and would otherwise be destroyed after them.
    ~InterfaceDFUTest() override
    {
        updater.reset();
        units.reset();
    }

    // Called by the worker factory with the new job. Faults for the first block are added from
    // here, so it has to happen before the job sends anything. The reference cast throws if the
    // job is of another type.
    void launched (BackgroundJob& job)
    {
        auto& thread = dynamic_cast<DFU::FirmwareThread&> (job);
        dfuDevice = simulatedDeviceOf (thread.unit.get());
        ++launches;

        if (onLaunch != nullptr && dfuDevice != nullptr)
            onLaunch (*dfuDevice);
    }

    /** Plugs the unit to update in and makes it current. */
    void plugTarget()
    {
        // Neither version set below equals 0x4830, which the unit reports when nothing new was
        // installed. The number seen after the restart thus tells which firmware runs: 0x4900
        // after a download, 0x4000 after a revert.
        device = plugUnit (location);
        unit = &device->getUnit();
        unit->setUpgradeFirmwareVersion (0x4900);
        unit->setFactoryFirmwareVersion (0x4000);
        device->clearRecords();
    }

    DFU::Completion completion()
    {
        return [this] (juce::String text)
        {
            results.add (text);
            runningDuringCompletion = updater->isRunning();
        };
    }

    /** Waits for the job's one completion and returns its text. */
    juce::String waitForResult (int timeoutMs = 20000)
    {
        EXPECT_TRUE (pumpUntil ([this]
                                { return ! results.isEmpty(); },
                                timeoutMs));
        pumpFor (20); // a second completion would show here
        EXPECT_EQ (results.size(), 1);
        return results[0];
    }

    bool waitUntilBackInNormalMode()
    {
        // There may be no current unit for a while as it leaves one mode and appears in the other,
        // so null means keep waiting.
        return pumpUntil ([this]
                          {
                              auto current = units->getCurrentDevice();
                              return current != nullptr && ! current->isInDFUMode(); });
    }

    // Held by pointer so that a test can destroy the updater in the middle of a transfer.
    std::unique_ptr<DFU> updater;
    RecordingWorker::Record workers;
    std::vector<JobWorker::Options>& windows = workers.options;
    // Tests that capture a loop variable by reference set this back to nullptr before the variable
    // goes away.
    std::function<void (SimulatedUsbDevice&)> onLaunch;
    // The same unit as seen on the bus before and after the switch; dfuDevice is set in
    // launched().
    SimulatedUsbDevice::Ptr device, dfuDevice;
    SimulatedUnit* unit = nullptr;
    juce::StringArray results;
    bool runningDuringCompletion = false;
    // Counts the workers made; 0 means that the updater never accepted a unit in firmware-upgrade
    // mode.
    int launches = 0;
};
} // namespace

//==============================================================================
TEST_F (InterfaceDFUTest, BuiltInImagesGoOutInBlocksEachWithAStatusThenCloseAndRestart)
{
    struct Case
    {
        const char* name;
        size_t size;
        const char* error;
    };

    // Images from memory have no lower limit, so even an empty one is sent. The upper limit is
    // 1,048,576 bytes, and the last case is one byte above it.
    const Case cases[] = {
        { "100 bytes: a full and a short block", 100, "" },
        { "one whole block", 64, "" },
        { "65,536 bytes: blocks 0 to 1023", 65536, "" },
        { "empty: only the closing download", 0, "" },
        { "above 1 MB", 1048577, "Firmware file too large" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results.clear();
        plugTarget();
        const auto image = patternBytes (c.size);

        ASSERT_TRUE (updater->startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(),
                                                   nullptr, completion()));
        EXPECT_EQ (waitForResult(), c.error);
        EXPECT_TRUE (runningDuringCompletion);
        EXPECT_FALSE (updater->isRunning());

        EXPECT_EQ (transfersOf (device.get()), std::vector<Transfer> { switchRequest });
        // Even the oversized image gets this far: its size is refused only after the unit has
        // switched. The assertion also guards the uses of the pointer below.
        ASSERT_NE (dfuDevice, nullptr);

        if (juce::String (c.error).isNotEmpty())
        {
            // Nothing is sent and the unit waits in its firmware-upgrade mode.
            EXPECT_TRUE (transfersOf (dfuDevice.get()).empty());
            EXPECT_TRUE (unit->isInFirmwareUpgradeMode());
        }
        else
        {
            EXPECT_EQ (transfersOf (dfuDevice.get()), completeDownload (c.size));

            for (auto& r : dfuDevice->getRecords())
            {
                if (r.setup.request == 0x03)
                {
                    EXPECT_TRUE (sameBytes (r.dataOut, juce::MemoryBlock (6, true))) << "the status request carries six zero bytes";
                }
            }

            EXPECT_TRUE (sameBytes (unit->getLastFirmwareDownload(), image));
            EXPECT_TRUE (waitUntilBackInNormalMode());
            // An empty download leaves the installed firmware as it was, so the unit comes back
            // with 0x4830.
            EXPECT_EQ (units->getCurrentDevice()->deviceInfo->firmwareVersion, c.size > 0 ? 0x4900 : 0x4830);
        }

        // The records pile up over the cases, which is why the newest is read; back() on an empty
        // vector would be undefined.
        ASSERT_FALSE (windows.empty());
        EXPECT_EQ (windows.back().title, "Downloading Tyx firmware...");
        EXPECT_FALSE (windows.back().hasCancelButton);
        EXPECT_EQ (windows.back().cancelTimeoutMs, 10000);

        unplugAll();
    }
}

TEST_F (InterfaceDFUTest, FilesBetween16And128KBAreSentOthersFailBeforeTheTransfer)
{
    ScratchFolder folder;
    const auto unreadable = [&] (const char* name)
    { return "Unable to load firmware file " + folder.getFile (name).getFullPathName(); };
    // truncate sets the size without writing the contents, so the 4 GiB file costs no time to
    // make.
    const auto sized = [] (juce::int64 size)
    {
        return [size] (const juce::File& f)
        { return f.create().wasOk() && ::truncate (f.getFullPathName().toRawUTF8(), (off_t) size) == 0; };
    };

    struct Case
    {
        const char* name;
        int size; // a file of this many bytes; -1: made by make
        std::function<bool (const juce::File&)> make;
        juce::String error;
    };

    // A FIFO, a device or a file of gigabytes, read as the framework reads a file, would
    // hold the transfer's thread for good or fill the memory.
    const Case cases[] = {
        { "16,383 bytes", 16383, nullptr, "Firmware file too small" },
        { "16,384 bytes", 16384, nullptr, "" },
        { "131,072 bytes", 131072, nullptr, "" },
        { "131,073 bytes", 131073, nullptr, "Firmware file too large" },
        { "empty", -1, sized (0), unreadable ("empty") },
        { "missing", -1, [] (const juce::File&)
          { return true; },
          unreadable ("missing") },
        { "folder", -1, [] (const juce::File& f)
          { return f.createDirectory().wasOk(); },
          unreadable ("folder") },
        { "FIFO", -1, [] (const juce::File& f)
          { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          unreadable ("FIFO") },
        { "link to the zero device", -1, [] (const juce::File& f)
          { return ::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; },
          unreadable ("link to the zero device") },
        { "4 GiB", -1, sized ((juce::int64) 4 << 30), "Firmware file too large" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results.clear();
        plugTarget();

        // Without the clamp, a size of -1 would turn into an enormous unsigned length.
        const auto bytes = patternBytes ((size_t) juce::jmax (0, c.size), c.size);
        // Sized cases rewrite one file. The others are named after their case, because
        // unreadable() builds the expected error from that same name.
        const auto file = c.size >= 0 ? folder.write ("unit_4830.bin", bytes) : folder.getFile (c.name);

        if (c.make != nullptr)
        {
            ASSERT_TRUE (c.make (file));
        }

        // The start returns true for a bad file too. The file is judged only after the switch,
        // which is why a refused one still leaves dfuDevice set and the unit in firmware-upgrade
        // mode.
        ASSERT_TRUE (updater->startFileDownload (file, nullptr, completion()));
        EXPECT_EQ (waitForResult(), c.error);
        ASSERT_NE (dfuDevice, nullptr);

        if (c.error.isEmpty())
        {
            EXPECT_EQ (transfersOf (dfuDevice.get()), completeDownload ((size_t) c.size));
            EXPECT_TRUE (sameBytes (unit->getLastFirmwareDownload(), bytes));
        }
        else
        {
            EXPECT_TRUE (transfersOf (dfuDevice.get()).empty());
            EXPECT_TRUE (unit->isInFirmwareUpgradeMode());
        }

        unplugAll();
    }
}

TEST_F (InterfaceDFUTest, AFailedRequestEndsTheDownloadWithItsTextAndNoRestart)
{
    struct Case
    {
        const char* name;
        int request;
        int occurrence;
        int error;
        juce::String expected;
        // The failed request counts as sent. The closing download is the third 0x01 request but
        // the fifth overall; the status after it is the third 0x03 and the sixth overall.
        size_t transfersSent; // of the complete exchange for 100 bytes (7 requests)
    };

    // At the restart, losing the device is the expected outcome and gives no error. A bus error
    // counts as a failure here because the unit is still listed when the job ends.
    const Case cases[] = {
        { "first block", 0x01, 1, UsbDevice::errorPipe, stallText, 1 },
        { "second block", 0x01, 2, UsbDevice::errorPipe, stallText, 3 },
        { "status after the first block", 0x03, 1, UsbDevice::errorPipe, stallText, 2 },
        { "closing download", 0x01, 3, UsbDevice::errorPipe, stallText, 5 },
        { "status after the closing download", 0x03, 3, UsbDevice::errorPipe, stallText, 6 },
        { "restart refused", 0xF3, 1, UsbDevice::errorPipe, stallText, 7 },
        { "unit drops off the bus while restarting", 0xF3, 1, UsbDevice::errorNoDevice, "", 7 },
        { "restart ends in a bus error and the unit stays listed", 0xF3, 1, UsbDevice::errorIo, "Error ffffffff (simulated fault)", 7 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results.clear();
        plugTarget();

        // Faults can be added only now, since the device in firmware-upgrade mode does not exist
        // when the download is started.
        onLaunch = [&c] (SimulatedUsbDevice& dfu)
        {
            SimulatedUsbDevice::Fault fault;
            fault.request = c.request;
            fault.occurrence = c.occurrence;
            fault.error = c.error;
            dfu.addFault (fault);
        };

        const auto image = patternBytes (100);
        ASSERT_TRUE (updater->startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(),
                                                   nullptr, completion()));
        EXPECT_EQ (waitForResult(), c.expected);

        auto expected = completeDownload (100);
        // Cuts the full exchange after the failed request, so anything sent after it, above all a
        // restart, would make the lists differ.
        expected.resize (c.transfersSent);
        EXPECT_EQ (transfersOf (dfuDevice.get()), expected);

        onLaunch = nullptr;
        unplugAll();
    }
}

TEST_F (InterfaceDFUTest, ARestartEndingInABusErrorCountsWhenTheUnitHasLeftTheListByTheEnd)
{
    updater->pacing.finishPauseMs = 300; // time for the unit's removal to arrive first
    plugTarget();

    onLaunch = [] (SimulatedUsbDevice& dfu)
    {
        // The same bus error that the previous test expects to be reported; here it must be
        // forgiven, because the unit is gone by the end of the pause.
        SimulatedUsbDevice::Fault fault;
        fault.request = 0xF3;
        fault.error = UsbDevice::errorIo;
        dfu.addFault (fault);
    };

    const auto image = patternBytes (100);
    ASSERT_TRUE (updater->startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(),
                                               nullptr, completion()));

    // The unit drops off the bus as the restart request fails.
    ASSERT_TRUE (pumpUntil ([this]
                            { return dfuDevice != nullptr && transfersOf (dfuDevice.get()) == completeDownload (100); }));
    // Has to fall within the 300 ms pause, after the restart was recorded and before the job looks
    // at the list of units.
    bus->unplug (dfuDevice);

    EXPECT_EQ (waitForResult(), "");
    onLaunch = nullptr;
}

TEST_F (InterfaceDFUTest, RevertSendsTheRevertWaitsAndRestartsUnlessTheRevertFails)
{
    struct Case
    {
        const char* name;
        bool revertFails;
        juce::String expected;
        std::vector<Transfer> transfers;
    };

    const Case cases[] = {
        { "revert accepted", false, "", { revertRequest, restartRequest } },
        { "revert refused", true, stallText, { revertRequest } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results.clear();
        plugTarget();

        onLaunch = [&c] (SimulatedUsbDevice& dfu)
        {
            // With -1 the fault is not tied to one selector, so it hits the revert, the first
            // request in this mode. The switch went to the other device and is unaffected.
            if (c.revertFails)
                dfu.failRequest (-1);
        };

        ASSERT_TRUE (updater->startRevert ("Reverting Tyx firmware...", nullptr, completion()));
        EXPECT_EQ (waitForResult(), c.expected);
        EXPECT_EQ (transfersOf (device.get()), std::vector<Transfer> { switchRequest });
        EXPECT_EQ (transfersOf (dfuDevice.get()), c.transfers);
        EXPECT_EQ (windows.back().title, "Reverting Tyx firmware...");

        if (! c.revertFails)
        {
            EXPECT_TRUE (waitUntilBackInNormalMode());
            // This is the factory version set in plugTarget, which shows that the unit restarted
            // on its factory firmware.
            EXPECT_EQ (units->getCurrentDevice()->deviceInfo->firmwareVersion, 0x4000);
        }

        onLaunch = nullptr;
        unplugAll();
    }
}

TEST_F (InterfaceDFUTest, TheTimeLimitEndsAJobWhoseUnitDoesNotComeBackOrWhoseTransferDoesNotEnd)
{
    struct Case
    {
        const char* name;
        bool switchFails;      // the unit stays in its normal mode
        bool otherUnitArrives; // in firmware-upgrade mode, under another location id
        bool slowTransfer;     // the unit comes back, but the download takes too long
    };

    // In the second case the right unit stays in normal mode while a different one shows up ready
    // for an upgrade. The updater must not take it, as its location id is not the one it waits
    // for.
    const Case cases[] = {
        { "the unit never switches", true, false, false },
        { "another unit arrives in firmware-upgrade mode", true, true, false },
        { "the transfer does not end in time", false, false, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results.clear();
        launches = 0;
        dfuDevice = nullptr;
        plugTarget();
        // Short enough for a quick test, yet long enough for the third case to launch its transfer
        // first.
        updater->pacing.timeLimitMs = 1000;

        if (c.switchFails)
            device->failRequest (-1);

        onLaunch = [&c] (SimulatedUsbDevice& dfu)
        {
            // 65,536 bytes take 1024 blocks with their statuses plus three closing requests, 2051
            // in all. With each of them delayed, they don't fit into the 1000 ms limit.
            if (c.slowTransfer)
                dfu.setLatency (2);
        };

        const auto image = patternBytes (65536);
        ASSERT_TRUE (updater->startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(),
                                                   nullptr, completion()));

        if (c.otherUnitArrives)
            plugUnit (0x04560000, 0, 1);

        EXPECT_EQ (waitForResult(), "Unable to reset Tyx");
        EXPECT_FALSE (runningDuringCompletion) << "the thread goes before the completion runs";
        EXPECT_FALSE (updater->isRunning());
        // Tells the two ways to run out of time apart: without the right unit no worker is made,
        // while the slow transfer had one that was stopped.
        EXPECT_EQ (launches, c.slowTransfer ? 1 : 0);

        if (c.slowTransfer)
        {
            // Stopped between two blocks: no closing download and no restart.
            const auto sent = transfersOf (dfuDevice.get());
            EXPECT_FALSE (sent.empty());
            EXPECT_LT (sent.size(), completeDownload (65536).size());
            EXPECT_EQ (std::count (sent.begin(), sent.end(), closingDownload), 0);
            EXPECT_EQ (std::count (sent.begin(), sent.end(), restartRequest), 0);
        }

        onLaunch = nullptr;
        updater->pacing.timeLimitMs = 10000;

        unplugAll();
    }
}

TEST_F (InterfaceDFUTest, NothingStartsWithoutACurrentUnitOrWithoutAnUpgradeInterface)
{
    struct Case
    {
        const char* name;
        bool plug;
    };

    const Case cases[] = { { "no unit", false }, { "no upgrade interface", true } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.plug)
        {
            SimulatedUnit::Ptr bare (new SimulatedUnit());
            bare->setLocationId (location);
            // Three interfaces of the USB audio class, 0x01, and no fourth one to send the switch
            // request to.
            bare->setInterfaceClasses (juce::Array<juce::uint8> { 0x01, 0x01, 0x01 });
            device = bus->plug (bare);
            // The unit has to be the current one before the start is tried; otherwise this case
            // would only repeat the one without a unit.
            ASSERT_TRUE (pumpUntil ([this]
                                    { return units->getCurrentDevice() != nullptr; }));
            device->clearRecords();
        }

        // Here the start itself reports the refusal by returning false, and neither a job nor the
        // timer may be left running.
        EXPECT_FALSE (updater->startRevert ("Reverting Tyx firmware...", nullptr, completion()));
        EXPECT_FALSE (updater->isRunning());
        EXPECT_FALSE (updater->isTimerRunning());
        EXPECT_TRUE (transfersOf (device.get()).empty());
    }
}

TEST_F (InterfaceDFUTest, AnUpdaterDestroyedDuringATransferStopsItWithoutACompletion)
{
    plugTarget();
    // The delay keeps the transfer going, so that the updater is destroyed while its worker is
    // still sending.
    onLaunch = [] (SimulatedUsbDevice& dfu)
    { dfu.setLatency (2); };

    const auto image = patternBytes (65536);
    ASSERT_TRUE (updater->startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(),
                                               nullptr, completion()));
    // More than four records means that at least two blocks are out, well before the end of the
    // 2051 requests.
    ASSERT_TRUE (pumpUntil ([this]
                            { return dfuDevice != nullptr && dfuDevice->getRecords().size() > 4; }));

    // Destroying the updater has to stop the worker. A completion arriving later would also use
    // updater, which is null from here on.
    updater.reset();
    // Gives a completion that was already queued the chance to show up before results is checked.
    pumpFor (50);
    EXPECT_TRUE (results.isEmpty());
}
} // namespace vorn::test
