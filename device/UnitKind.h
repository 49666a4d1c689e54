// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

//==============================================================================
/** What a channel group measures; the value travels in the layout and picks the
    meter units the group may show. */
namespace UnitKind
{
enum : int
{
    volts = 0,
    amperes = 1,
    digital = 2 // relative to full scale
};
} // namespace UnitKind
