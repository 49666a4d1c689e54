// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ModuleCodes.h"

// Looks the code up in a table indexed by the ActualModuleType values, so the entries must keep
// that order. Code 13 gives "Tyx-Lv2 module"; 14 fails the bounds test and gives an empty string.
juce::String ActualModuleType::getName (juce::uint8 code)
{
    static const char* const names[] = { "No module", "Tyx-Av2 module", "Tyx-S module", "Tyx-M module",
                                         "Tyx-L module", "Tyx-T module", "Tyx-Tv2 module", "Tyx-C module",
                                         "Tyx-Av3 module", "Tyx-H module", "Tyx-B module", "Tyx-Tv3 module",
                                         "Tyx-Sv2 module", "Tyx-Lv2 module" };

    if (code < juce::numElementsInArray (names))
        return names[code];

    return {};
}
