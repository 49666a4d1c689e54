// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/UsbProducts.h"

#include <gtest/gtest.h>

// The rule is generated from the product table at configure time; a product id that
// the program watches but the rule misses would be a unit that nobody may open.
TEST (UdevRule, GivesTheSeatUserEveryProductOfTheTable)
{
    const juce::File rule (VORN_UDEV_RULE_FILE);
    ASSERT_TRUE (rule.existsAsFile()) << rule.getFullPathName();

    juce::StringArray lines;
    rule.readLines (lines);
    lines.removeEmptyStrings();

    juce::StringArray rules;

    for (auto& line : lines)
        if (! line.trimStart().startsWith ("#"))
            rules.add (line);

    ASSERT_EQ (rules.size(), (int) UsbProducts::productIds.size()) << lines.joinIntoString ("\n");

    for (size_t i = 0; i < UsbProducts::productIds.size(); ++i)
    {
        const auto expected = juce::String ("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"") + juce::String::toHexString (UsbProducts::vendorId).paddedLeft ('0', 4) + "\", ATTR{idProduct}==\"" + juce::String::toHexString (UsbProducts::productIds[i]).paddedLeft ('0', 4) + "\", TAG+=\"uaccess\"";
        EXPECT_EQ (rules[(int) i], expected) << "product " << i;
    }
}
