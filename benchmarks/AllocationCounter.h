// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/**
    Counts the allocations made by the calling thread (operator new, and malloc,
    calloc and realloc called from our code or JUCE), so that a benchmark can report
    what its hot path allocates; JUCE's own threads allocate on their own and are
    left out.
*/
struct AllocationCounter
{
    /** The allocations of this thread since it started. */
    static std::uint64_t getThreadCount() noexcept;
};
