// SPDX-License-Identifier: GPL-3.0-or-later
#include "ids/Ids.h"

const Ids& ids()
{
    // A function-local static: the first caller builds it, concurrent first callers wait.
    static const Ids table;
    return table;
}
