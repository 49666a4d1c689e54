// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUnit.h"
#include "tests/support/HostileXml.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Checks units that are backed by an XML file: a change made by a request must reach the file, and
// a change made there by another object, thread or process must be seen. The fixture gives each
// test a folder of its own with "bench.xml" in it. create() saves a new unit there, open() makes a
// further object from the same file, and setByte() and getByte() send one-byte control requests to
// either. Other tests put links, folders, leftovers or damaged text in the way, and the tests
// outside the fixture parse text or the shipped units directly.
struct UnitFileTest : public ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File file = folder.getChildFile ("bench.xml");

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Fatal gtest assertions need a void function, so a failure is only recorded here, with the
    // reason openFile() gave, and null goes back to the caller.
    SimulatedUnit::Ptr open() const
    {
        juce::String error;
        auto unit = SimulatedUnit::openFile (file, error);
        EXPECT_NE (unit, nullptr) << error;
        return unit;
    }

    // Module 1 in slot 0 provides inputs for the gain requests, and module 9 in slot 1 a headphone
    // monitor. After saveAs() the object belongs to the file: later requests to it are written to
    // bench.xml.
    SimulatedUnit::Ptr create() const
    {
        SimulatedUnit::Ptr unit = new SimulatedUnit();
        unit->setModule (0, 1);
        unit->setModule (1, 9);
        EXPECT_TRUE (unit->saveAs (file));
        return unit;
    }
};

// The index 0xa100 holds entity 0xa1 in its high byte and interface 0 in its low one. Selector
// 0x82 with channel 2 gives the value 0x8202. The result is the number of bytes taken, so 1 means
// the request was accepted.
int setByte (SimulatedUnit& unit, int selector, int channel, juce::uint8 value)
{
    return unit.handleRequest ({ 0x21, 0x01, (juce::uint16) ((selector << 8) | channel), 0xa100, 1 }, &value);
}

// A result other than 1 is passed on as it is, so that a refused request does not come back as the
// 0 the buffer starts with.
int getByte (SimulatedUnit& unit, int selector, int channel)
{
    juce::uint8 value = 0;
    const auto result = unit.handleRequest ({ 0xa1, 0x01, (juce::uint16) ((selector << 8) | channel), 0xa100, 1 }, &value);
    return result == 1 ? value : result;
}
} // namespace

//==============================================================================
TEST_F (UnitFileTest, RequestsWriteTheirChangesBack)
{
    auto unit = create();
    ASSERT_EQ (setByte (*unit, 0x82, 2, 30), 1);

    // A second object can know the gain only from the file, so this tests the write and not the
    // first object's memory. The module code shows that the rest of the unit was kept.
    auto reread = open();
    ASSERT_NE (reread, nullptr);
    EXPECT_EQ (reread->getMicGain (2), 30);
    EXPECT_EQ (reread->getModuleCode (1), 9);

    // Nothing but the unit file itself is left in the folder for the bus to see.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.xml").size(), 1);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp*").size(), 0);
}

// Neither object is opened again after the other's change, so each has to notice by itself that
// the file has moved on. The first check reads through a request, the second through a getter;
// both must bring in the new value.
TEST_F (UnitFileTest, ChangeThroughOneObjectIsSeenThroughTheOther)
{
    create();
    auto panel = open();
    auto library = open();
    ASSERT_TRUE (panel != nullptr && library != nullptr);

    ASSERT_EQ (setByte (*library, 0x83, 1, 1), 1);
    EXPECT_EQ (getByte (*panel, 0x83, 1), 1);

    ASSERT_EQ (setByte (*panel, 0x8f, 1, 1), 1);
    EXPECT_EQ (library->getHeadphoneMonitor (1), 1);
}

// The writers use separate objects for the same file. A lost change shows in the final values:
// once one writer is through, the remaining writes of the other must carry its 40 along, and a
// stale copy would put a smaller gain back.
TEST_F (UnitFileTest, ConcurrentWritersLoseNothing)
{
    create();
    auto first = open();
    auto second = open();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    // Each writer reads the file, changes its own input and writes the whole unit back;
    // without the lock and the reload, one would overwrite the other's last value.
    auto writer = [] (SimulatedUnit* unit, int input)
    {
        for (int i = 1; i <= 40; ++i)
            setByte (*unit, 0x82, input, (juce::uint8) i);
    };

    std::thread a (writer, first.get(), 0);
    std::thread b (writer, second.get(), 1);
    a.join();
    b.join();

    auto check = open();
    ASSERT_NE (check, nullptr);
    EXPECT_EQ (check->getMicGain (0), 40);
    EXPECT_EQ (check->getMicGain (1), 40);
}

TEST_F (UnitFileTest, ChangeInAnotherProcessIsSeen)
{
    auto unit = create();
    ASSERT_EQ (getByte (*unit, 0x82, 3), 1);

    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    // The child reports through its exit code and leaves with _exit. A failed assertion would
    // merely return from the test body, and the copied process would go on to tear down the folder
    // it shares with the parent and to run further tests.
    if (pid == 0)
    {
        juce::String error;
        auto child = SimulatedUnit::openFile (file, error);
        const bool ok = child != nullptr && setByte (*child, 0x82, 3, 77) == 1;
        ::_exit (ok ? 0 : 1);
    }

    int status = -1;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    // The parent's object read 1 before the fork and has had no request since, so 77 can come only
    // from looking at the file again.
    EXPECT_EQ (getByte (*unit, 0x82, 3), 77);
}

TEST_F (UnitFileTest, LinksPlantedInTheFolderAreNotWrittenThrough)
{
    // The folder may be writable by others: a link under the name of a temporary file
    // must not carry a change into what it points at.
    const auto victim = folder.getSiblingFile (folder.getFileName() + "-victim");
    // The victim lies beside the folder, where TearDown() does not reach it, so the test deletes
    // it itself at the end. The folder's unique name is part of its own.
    ASSERT_TRUE (victim.replaceWithText ("untouched"));
    const auto planted = folder.getChildFile ("." + file.getFileName() + ".tmp" + juce::String (::getpid()));
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);

    create();
    auto unit = open();
    ASSERT_NE (unit, nullptr);
    ASSERT_EQ (setByte (*unit, 0x82, 2, 31), 1);
    ASSERT_EQ (setByte (*unit, 0x82, 2, 32), 1);

    EXPECT_EQ (victim.loadFileAsString(), "untouched");
    EXPECT_EQ (open()->getMicGain (2), 32);
    victim.deleteFile();
}

TEST_F (UnitFileTest, LockFileThatIsNotItsOwnIsRefused)
{
    // Under the lock's name: a symbolic link, a hard link to another file, a folder.
    // The unit is refused and nothing is written through what stands there.
    const auto victim = folder.getSiblingFile (folder.getFileName() + "-victim");
    const auto lock = folder.getChildFile ("." + file.getFileName() + ".lock");

    struct Case
    {
        const char* name;
        std::function<bool()> plant;
    };

    const Case cases[] = {
        { "symbolic link", [&]
          { return ::symlink (victim.getFullPathName().toRawUTF8(), lock.getFullPathName().toRawUTF8()) == 0; } },
        { "hard link", [&]
          { return ::link (victim.getFullPathName().toRawUTF8(), lock.getFullPathName().toRawUTF8()) == 0; } },
        { "folder", [&]
          { return lock.createDirectory().wasOk(); } },
    };

    for (const auto& c : cases)
    {
        // Order matters: a hard link needs an existing victim. Both texts are put back in each
        // round, so that a stray write in one case does not show up in the next.
        ASSERT_TRUE (victim.replaceWithText ("untouched")) << c.name;
        ASSERT_TRUE (file.replaceWithText ("<SimulatedUnit/>")) << c.name;
        // symlink() and link() fail when the name is taken, so the lock's place has to be free
        // here; the end of each round clears it.
        ASSERT_TRUE (c.plant()) << c.name;

        juce::String error;
        EXPECT_EQ (SimulatedUnit::openFile (file, error), nullptr) << c.name;
        EXPECT_TRUE (error.contains (lock.getFullPathName())) << c.name << ": " << error;

        // This unit differs from the text in the file, so a save that got past the lock would show
        // in the comparison below.
        SimulatedUnit unit;
        unit.setMicGain (0, 10);
        EXPECT_FALSE (unit.saveAs (file)) << c.name;

        EXPECT_EQ (victim.loadFileAsString(), "untouched") << c.name;
        EXPECT_EQ (file.loadFileAsString(), "<SimulatedUnit/>") << c.name;
        lock.deleteRecursively();
    }

    victim.deleteFile();
}

TEST_F (UnitFileTest, FileRemovedWhileAJobWritesStaysRemoved)
{
    auto unit = create();

    std::thread job ([&]
                     {
                         for (int i = 0; i < 400; ++i)
                             setByte (*unit, 0x82, i % 4, (juce::uint8) (i % 50)); });

    // Gives the job time to start, so that the deletion can fall between two writes or into the
    // middle of one. Should the job already be through, the checks below hold as well.
    juce::Thread::sleep (5);
    // Not a fatal assertion: returning from here would destroy a thread that has not been joined,
    // and std::thread ends the whole program in that case.
    EXPECT_TRUE (file.deleteFile());
    job.join();

    EXPECT_FALSE (file.exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp*").size(), 0);
}

TEST_F (UnitFileTest, LeftoversOfCutOffWritesGoOnceAMinuteOld)
{
    // A writer killed between its temporary file and the rename leaves the former; a
    // young one may belong to a writer still at work.
    create();
    const auto old = folder.getChildFile ("." + file.getFileName() + ".tmp0123456789abcdef");
    const auto young = folder.getChildFile ("." + file.getFileName() + ".tmpfedcba9876543210");
    ASSERT_TRUE (old.replaceWithText ("<SimulatedUnit/>"));
    // Writing the text sets the modification time to now, so the age has to be set afterwards. Two
    // minutes is past the limit; the young file keeps its fresh time.
    ASSERT_TRUE (old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2)));
    ASSERT_TRUE (young.replaceWithText ("<SimulatedUnit/>"));

    auto unit = open();
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (young.exists());

    // The same leftover once more, now with the unit already open: writing a change has to clear
    // it away too, not just opening.
    ASSERT_TRUE (old.replaceWithText ("<SimulatedUnit/>"));
    ASSERT_TRUE (old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2)));
    ASSERT_EQ (setByte (*unit, 0x82, 1, 10), 1);
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (young.exists());
}

TEST_F (UnitFileTest, FilesThatCannotBeUnitsAreRefusedAtOnce)
{
    // The tags are balanced, so the depth is what the message must complain about. A parser that
    // calls itself for each level could run out of stack on a hundred thousand of them.
    const juce::String deep = "<SimulatedUnit>" + juce::String::repeatedString ("<Module>", 100000) + juce::String::repeatedString ("</Module>", 100000) + "</SimulatedUnit>";
    ASSERT_TRUE (file.replaceWithText (deep));

    juce::String error;
    EXPECT_EQ (SimulatedUnit::openFile (file, error), nullptr);
    EXPECT_EQ (error, "bench.xml is not XML: nested deeper than 256 levels");
    EXPECT_EQ (SimulatedUnit::fromXml (deep, error), nullptr);

    // symlink() does not replace an existing file, so the old one goes first. Reading /dev/zero to
    // its end would not finish, so the refusal must not depend on reaching one.
    file.deleteFile();
    ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (SimulatedUnit::openFile (file, error), nullptr);
    EXPECT_EQ (error, "cannot read " + file.getFullPathName());
}

TEST_F (UnitFileTest, HostileFilesAreRefusedAtOnce)
{
    for (const auto& c : vorn::test::makeHostileXml ("<SimulatedUnit firmwareVersion='0x4830'", "</SimulatedUnit>"))
    {
        ASSERT_TRUE (file.replaceWithText (c.text)) << c.name;

        juce::String error;
        SimulatedUnit::Ptr unit;
        const auto seconds = vorn::test::secondsFor ([&]
                                                     { unit = SimulatedUnit::openFile (file, error); });

        // Works in both directions: a case marked as refused must give null, and a case not marked
        // must give a unit. The time limit below applies to either.
        EXPECT_EQ (unit == nullptr, c.refused) << c.name << ": " << error;
        EXPECT_LT (seconds, vorn::test::hostileReadBoundSeconds) << c.name;

        if (c.refused)
        {
            EXPECT_TRUE (error.startsWith ("bench.xml is not XML: ")) << c.name << ": " << error;
        }
    }
}

TEST_F (UnitFileTest, FilesOfEveryKindAreTakenOnlyAsUnits)
{
    for (const auto& c : vorn::test::makeFilesOfEveryKind (vorn::test::unitFileText))
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.writeTo (file));

        juce::String error;
        const auto unit = SimulatedUnit::openFile (file, error);
        EXPECT_EQ (unit == nullptr, c.refused) << error;

        if (unit != nullptr)
        {
            EXPECT_EQ (unit->getModuleCode (0), 1);
        }

        EXPECT_TRUE (c.isIn (file));
    }
}

TEST (SimulatedUnitFile, NumbersCountOnlyAsTheirWholeText)
{
    // Blanks around or inside the number, an exponent and an empty text: a lenient reader would
    // skip these or stop at them and still return a number. The message quotes the attribute
    // unchanged, blanks included.
    for (auto* version : { " 0x4830", "0x4830 ", "18480 ", "1e4", "0x 4830", "" })
    {
        juce::String error;
        EXPECT_EQ (SimulatedUnit::fromXml (juce::String ("<SimulatedUnit firmwareVersion='") + version + "'/>", error), nullptr) << version;
        EXPECT_EQ (error, juce::String ("<SimulatedUnit> has an invalid firmwareVersion \"") + version + "\"") << version;
    }

    // 18480 is 0x4830 in decimal, so the number itself is acceptable and it was the blank after it
    // that failed above.
    juce::String error;
    EXPECT_NE (SimulatedUnit::fromXml ("<SimulatedUnit firmwareVersion='18480'/>", error), nullptr) << error;
}

TEST_F (UnitFileTest, UnreadableFileIsNeitherTakenNorOverwritten)
{
    const auto path = file.getFullPathName();

    // What is there now, without reading a FIFO.
    const auto describe = [&path]
    {
        // lstat() looks at the name itself and opens nothing; opening a FIFO for reading would
        // wait for a writer. With the inode in the result, even a replacement by an identical copy
        // is noticed.
        struct stat st;

        if (::lstat (path.toRawUTF8(), &st) != 0)
            return juce::String ("missing");

        return juce::String (st.st_mode) + " " + juce::String ((juce::int64) st.st_ino) + (S_ISREG (st.st_mode) ? " " + juce::File (path).loadFileAsString() : juce::String());
    };

    struct Case
    {
        const char* name;
        std::function<bool()> make;
        bool opens;
    };

    // Someone puts something else in the unit's place, or takes away its write
    // permission: the unit answers from what it knew and destroys nothing.
    const Case cases[] = {
        { "broken text", [&]
          { return file.replaceWithText ("<SimulatedUnit firmwareVersion='soon'/>"); },
          false },
        { "empty", [&]
          { return file.deleteFile() && file.create().wasOk(); },
          false },
        { "a FIFO", [&]
          { return file.deleteFile() && ::mkfifo (path.toRawUTF8(), 0600) == 0; },
          false },
        { "a folder", [&]
          { return file.deleteFile() && file.createDirectory().wasOk(); },
          false },
        { "its own text, read-only", [&]
          { return ::chmod (path.toRawUTF8(), 0400) == 0; },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The round before may have left a FIFO, a folder or a read-only file under the unit's
        // name, so each case starts with a new folder.
        ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
        auto unit = create();
        ASSERT_EQ (setByte (*unit, 0x82, 0, 12), 1);

        ASSERT_TRUE (c.make());
        const auto before = describe();
        EXPECT_EQ (getByte (*unit, 0x82, 0), 12);
        // The request is answered with 1 although the file cannot take the change: the host still
        // sees a working unit, and describe() shows that the file stayed as it was.
        EXPECT_EQ (setByte (*unit, 0x82, 0, 13), 1);
        EXPECT_EQ (describe(), before);

        juce::String error;
        EXPECT_EQ (SimulatedUnit::openFile (file, error) != nullptr, c.opens) << error;

        if (! c.opens)
        {
            EXPECT_TRUE (error.contains ("bench.xml")) << error;
        }
    }
}

TEST_F (UnitFileTest, LocationIdComesFromTheFileOrItsName)
{
    ASSERT_TRUE (file.replaceWithText ("<SimulatedUnit/>"));
    auto unnamed = open();
    ASSERT_NE (unnamed, nullptr);
    EXPECT_EQ (unnamed->getLocationId(), SimulatedUnit::locationIdForFileName ("bench.xml"));
    EXPECT_NE (SimulatedUnit::locationIdForFileName ("bench.xml"), SimulatedUnit::locationIdForFileName ("bench2.xml"));

    // A derived id is not written out, so a copy of the file under another name is
    // another unit.
    setByte (*unnamed, 0x82, 0, 1);
    // The request before this wrote the unit back, which is when a derived id could have slipped
    // into the file.
    EXPECT_FALSE (file.loadFileAsString().contains ("locationId"));

    ASSERT_TRUE (file.replaceWithText ("<SimulatedUnit locationId='0x14a00000'/>"));
    auto named = open();
    ASSERT_NE (named, nullptr);
    EXPECT_EQ (named->getLocationId(), 0x14a00000u);
}

//==============================================================================
namespace
{
juce::File shippedUnits()
{
    return juce::File (VORN_SOURCE_DIR).getChildFile ("simulator/units");
}

// Reads n bits of a data sheet from a bit position, first bit the least significant.
juce::uint32 bits (const juce::MemoryBlock& block, int position, int n)
{
    juce::uint32 value = 0;

    // Bit position + i lies in byte (position + i) / 8. For position 66 and 8 bits, that is bits 2
    // to 7 of byte 8 and then bits 0 and 1 of byte 9. At most 32 bits fit into the result.
    for (int i = 0; i < n; ++i)
        if ((((juce::uint8) block[(size_t) (position + i) / 8] >> ((position + i) % 8)) & 1) != 0)
            value |= 1u << i;

    return value;
}
} // namespace

// The files are parsed as text and not opened as unit files, so the units here are not tied to the
// source tree and cannot write to it.
TEST (ShippedUnits, AllLoad)
{
    const auto files = shippedUnits().findChildFiles (juce::File::findFiles, false, "*.xml");
    // Without a lower limit, a wrong path would give an empty list and the loop would pass without
    // a single check.
    EXPECT_GE (files.size(), 5);

    for (auto& f : files)
    {
        juce::String error;
        EXPECT_NE (SimulatedUnit::fromXml (f.loadFileAsString(), error), nullptr) << f.getFileName() << ": " << error;
    }
}

TEST (ShippedUnits, DefaultUnitIsTheDemoUnit)
{
    juce::String error;
    auto unit = SimulatedUnit::fromXml (shippedUnits().getChildFile ("default.xml").loadFileAsString(), error);
    ASSERT_NE (unit, nullptr) << error;

    EXPECT_EQ (unit->getFirmwareVersion(), 0x4830);
    EXPECT_FALSE (unit->isInFirmwareUpgradeMode());
    EXPECT_EQ (unit->getModuleCode (0), 1);
    EXPECT_EQ (unit->getModuleCode (1), 6);
    EXPECT_EQ (unit->getActualModuleType (1), 6);

    const auto teds = unit->getTeds (0);
    ASSERT_TRUE (teds.has_value());
    EXPECT_EQ (*teds, SimulatedUnit::makeMicrophoneTeds());
    EXPECT_FALSE (unit->getTeds (1).has_value());
}

TEST (ShippedUnits, MicrophoneDataSheetIsTemplate27)
{
    const auto teds = SimulatedUnit::makeMicrophoneTeds (654321);
    ASSERT_EQ (teds.getSize(), 128u);

    EXPECT_EQ (bits (teds, 0, 14), 43u) << "manufacturer";
    EXPECT_EQ (bits (teds, 40, 24), 654321u) << "serial number";
    EXPECT_EQ (bits (teds, 64, 2), 0u) << "selector";
    EXPECT_EQ (bits (teds, 66, 8), 27u) << "template";
    EXPECT_EQ (bits (teds, 74, 1), 0u) << "one sensitivity";

    // 0.00001 V/Pa x 1.0002^raw, about 50 mV/Pa.
    const auto sensitivity = 0.00001 * std::pow (1.0002, (double) bits (teds, 75, 16));
    // 0.05 is 5000 times 0.00001, which takes a raw value of about 42590 and so fits into 16 bits.
    // One raw step changes the result by 0.02 percent, about 0.00001, so the tolerance is some ten
    // steps.
    EXPECT_NEAR (sensitivity, 0.05, 0.0001);

    // After the 96 bits of the template, a selector that ends the data sheet.
    EXPECT_EQ (bits (teds, 74 + 96, 2), 3u);
}

TEST (ShippedUnits, UpgradeModeUnitHasOneConfiguration)
{
    juce::String error;
    auto unit = SimulatedUnit::fromXml (shippedUnits().getChildFile ("firmware-upgrade.xml").loadFileAsString(), error);
    ASSERT_NE (unit, nullptr) << error;
    EXPECT_EQ (unit->getNumConfigurations(), 1);
}

TEST (SimulatedUnitFile, RejectsNumbersOutOfRange)
{
    // Sixteen hex digits reach past the largest 64-bit value; none may wrap or be
    // negated into range.
    const char* const versions[] = { "-0x8000000000000000", "0x8000000000000000", "0xffffffffffffffff",
                                     "-0xffffffffffffffff", "0x10000", "-1" };

    // Read as a signed 64-bit number, 0xffffffffffffffff is -1, and negating that gives 1, a valid
    // version. Cut to 16 bits, 0x10000 would become 0 and -1 would become 0xffff. Each must be
    // refused with its own text in the message.
    for (auto* version : versions)
    {
        juce::String error;
        const auto text = juce::String ("<SimulatedUnit firmwareVersion='") + version + "'/>";
        EXPECT_EQ (SimulatedUnit::fromXml (text, error), nullptr) << version;
        EXPECT_EQ (error, juce::String ("<SimulatedUnit> has an invalid firmwareVersion \"") + version + "\"") << version;
    }
}

TEST (SimulatedUnitFile, RejectsChannelsTheModulesDoNotHave)
{
    struct Case
    {
        const char* name;
        const char* element;
        const char* error;
    };

    const Case cases[] = {
        { "input beyond the modules", "<Input channel='200'/>", "<Input> channel 200 is not an input of the fitted modules" },
        { "output beyond the modules", "<Output channel='200'/>", "<Output> channel 200 is not an output of the fitted modules" },
        { "input channel not a number", "<Input channel='x'/>", "<Input> has an invalid channel \"x\"" },
        { "output channel out of range", "<Output channel='256'/>", "<Output> has an invalid channel \"256\"" },
    };

    for (auto& c : cases)
    {
        juce::String error;
        // Module 1 alone has 4 inputs and 2 outputs. Channel 200 is a well-formed number but
        // belongs to no module, while 256 is already refused as a number, hence the two kinds of
        // message.
        const auto text = juce::String ("<SimulatedUnit><Module slot='0' code='1'/>") + c.element + "</SimulatedUnit>";
        EXPECT_EQ (SimulatedUnit::fromXml (text, error), nullptr) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
    }
}

TEST (SimulatedUnitFile, HostAccessIsKeptAndCheckedInTheFile)
{
    // Each setting must survive the way through XML and also reach the identity, which is a
    // separate path from the getter.
    for (auto access : { SimulatedUnit::HostAccess::normal, SimulatedUnit::HostAccess::noPermission, SimulatedUnit::HostAccess::kernelDriver })
    {
        SimulatedUnit unit;
        unit.setHostAccess (access);
        juce::String error;
        auto copy = SimulatedUnit::fromXml (unit.toXml(), error);
        ASSERT_NE (copy, nullptr) << error;
        EXPECT_EQ (copy->getHostAccess(), access);
        EXPECT_EQ (copy->getIdentity().hostAccess, access);
    }

    juce::String error;
    EXPECT_EQ (SimulatedUnit::fromXml ("<SimulatedUnit hostAccess='root'/>", error), nullptr);
    EXPECT_EQ (error, "<SimulatedUnit> has an invalid hostAccess \"root\"");
}
