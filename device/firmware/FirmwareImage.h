// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    One firmware image as the updaters take it: bytes that someone else owns, their
    size and the image's 16-bit version. Passed by value; the bytes must outlive the
    job that sends them.
*/
struct FirmwareImage
{
    const juce::uint8* data = nullptr;
    size_t size = 0;
    juce::uint16 version = 0;
};
