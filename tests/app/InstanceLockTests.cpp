// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/InstanceLock.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

// Creates real lock files in a temporary folder and checks which state each InstanceLock reports.
// The first test overlaps two locks on one path and then retries once both are gone. The second
// plants something foreign under the lock's name before constructing the lock, and afterwards
// looks at a neighbouring file for damage.
TEST (InstanceLock, OneHolderAtATime)
{
    juce::TemporaryFile folder;
    const auto file = folder.getFile().getChildFile ("run").getChildFile (InstanceLock::fileName);

    {
        // Both locks live in this one process, so a lock that counted per process would wrongly
        // let the second one through.
        InstanceLock first (file);
        EXPECT_EQ (first.getState(), InstanceLock::State::held) << first.getError();

        InstanceLock second (file);
        EXPECT_EQ (second.getState(), InstanceLock::State::heldByAnother);
    }

    InstanceLock again (file);
    EXPECT_EQ (again.getState(), InstanceLock::State::held);
    folder.getFile().deleteRecursively();
}

TEST (InstanceLock, AnythingButAFileOfItsOwnIsRefused)
{
    // The folder of the lock may be shared (the settings folder): what someone planted
    // under its name is neither used nor written through.
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    const auto file = folder.getChildFile (InstanceLock::fileName);
    const auto victim = folder.getChildFile ("victim");
    const auto missing = folder.getChildFile ("made through a link");

    struct Case
    {
        const char* name;
        std::function<bool()> plant;
    };

    // Each plant returns false when its system call fails, so a case cannot pass with nothing
    // planted. The FIFO has no peer: a plain blocking open of it would hang the test.
    const Case cases[] = {
        { "folder", [&]
          { return file.createDirectory().wasOk(); } },
        { "link to a file", [&]
          { return ::symlink (victim.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0; } },
        { "link to nothing yet", [&]
          { return ::symlink (missing.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0; } },
        { "hard link", [&]
          { return ::link (victim.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0; } },
        { "FIFO", [&]
          { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (folder.createDirectory()) << c.name;
        ASSERT_TRUE (victim.replaceWithText ("untouched")) << c.name;
        ASSERT_TRUE (c.plant()) << c.name;

        {
            // The inner scope destroys the lock before the victim is read, so writes made on
            // destruction count too.
            InstanceLock lock (file);
            EXPECT_EQ (lock.getState(), InstanceLock::State::refused) << c.name;
            EXPECT_TRUE (lock.getError().contains (file.getFullPathName())) << c.name << ": " << lock.getError();
        }

        EXPECT_EQ (victim.loadFileAsString(), "untouched") << c.name;
        EXPECT_FALSE (missing.exists()) << c.name;

        // The next case plants under the same name, and symlink, link and mkfifo all fail on a
        // name that exists.
        folder.deleteRecursively();
    }
}
