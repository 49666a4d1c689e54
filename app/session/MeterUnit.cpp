// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/MeterUnit.h"

juce::String getUnitName (MeterUnit unit)
{
    static const juce::StringArray names { "V", "dBV", "dBu", "mA", "dBA", "%", "dBFS" };

    // StringArray's operator[] gives the empty string for any index out of range.
    return names[(int) unit];
}
