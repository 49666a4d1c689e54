// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>

/**
    The supported USB products: one vendor id and five product ids, watched in this
    order. The udev rule under packaging/udev is generated from the same table.
*/
namespace UsbProducts
{
inline constexpr juce::uint16 vendorId = 0x2a4b;

inline constexpr std::array<juce::uint16, 5> productIds { 0x0101, 0x0102, 0x0103, 0x0104, 0x0105 };

inline constexpr bool isSupported (juce::uint16 vendor, juce::uint16 product)
{
    if (vendor != vendorId)
        return false;

    for (auto id : productIds)
        if (id == product)
            return true;

    return false;
}
} // namespace UsbProducts
