// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The program's name and version, as the user and the log see them. */
namespace ProjectInfo
{
inline constexpr const char* projectName = "Vorn Tyx Control Panel";
inline constexpr const char* versionString = "4.1";
} // namespace ProjectInfo
