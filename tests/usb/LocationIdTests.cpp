// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/LibusbDevice.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

// Checks how a bus number and port path are packed into a 32-bit location id: the bus in the top
// byte, then up to six ports of four bits each. Paths with a port above 15 or more than six tiers
// get a substitute id instead.
TEST (LibusbDevice, LocationIdFromBusAndPortPath)
{
    struct Case
    {
        const char* name;
        juce::uint8 bus;
        std::vector<juce::uint8> ports;
        juce::uint32 expected; // 0: does not fit, checked below
    };

    const Case cases[] = {
        { "root port", 1, { 2 }, 0x01200000 },
        { "behind a hub", 1, { 2, 3 }, 0x01230000 },
        { "highest bus and port", 255, { 15 }, 0xfff00000 },
        { "six tiers", 3, { 1, 2, 3, 4, 5, 6 }, 0x03123456 },
        { "port 16", 1, { 16 }, 0 },
        { "wide port deeper down", 1, { 2, 21 }, 0 },
        { "seven tiers", 1, { 1, 1, 1, 1, 1, 1, 1 }, 0 },
    };

    std::set<juce::uint32> fallbacks;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto id = LibusbDevice::makeLocationId (c.bus, c.ports.data(), (int) c.ports.size());
        EXPECT_EQ (id >> 24, c.bus);

        if (c.expected != 0)
        {
            EXPECT_EQ (id, c.expected);
            continue;
        }

        // A path that does not fit still gets a stable id that no fitting path has.
        EXPECT_EQ (id, LibusbDevice::makeLocationId (c.bus, c.ports.data(), (int) c.ports.size()));
        // A fitting path has its first port, at least 1, in these bits, so zero here rules out a
        // clash.
        EXPECT_EQ (id & 0x00f00000, 0u);
        EXPECT_NE (id & 0x000fffff, 0u);
        // The insertion fails if two of these paths share an id.
        EXPECT_TRUE (fallbacks.insert (id).second);
    }
}
