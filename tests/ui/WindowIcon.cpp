// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/WindowIcon.h"

#include "tests/support/MessagePump.h"

// Xlib's macros (None, Success, Bool...) stay in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vorn::test
{
// Fetches a window's icon from the X server through a display connection separate from the
// framework's, so a test sees what the server really holds. The property is polled while messages
// are pumped, and its numbers are then copied into an image pixel by pixel. No native peer, no
// display or no icon in time each give an empty image.
juce::Image readWindowManagerIcon (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return {};

    const auto id = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    juce::Image image;
    const auto atom = XInternAtom (display, "_NET_WM_ICON", False);

    // The framework writes on its own connection: wait until the server has it.
    pumpUntil ([&]
               {
                   Atom type = None;
                   int format = 0;
                   unsigned long count = 0, remaining = 0;
                   unsigned char* data = nullptr;

                   if (XGetWindowProperty (display, id, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                                           &count, &remaining, &data)
                           == Success
                       && data != nullptr)
                   {
                       // Format 32 comes as longs, whatever their size.
                       const auto* values = reinterpret_cast<const unsigned long*> (data);
                       // A width and a height come before the pixels, so fewer than two values
                       // count as a zero size and are refused below.
                       const auto width = count >= 2 ? (int) values[0] : 0;
                       const auto height = count >= 2 ? (int) values[1] : 0;

                       // A 16 by 16 icon needs 2 + 256 = 258 values; a shorter property leaves the
                       // image invalid and the polling goes on.
                       if (width > 0 && height > 0 && count >= 2 + (unsigned long) (width * height))
                       {
                           image = juce::Image (juce::Image::ARGB, width, height, false);

                           for (int y = 0; y < height; ++y)
                               for (int x = 0; x < width; ++x)
                                   image.setPixelAt (x, y, juce::Colour ((juce::uint32) values[2 + y * width + x]));
                       }
                   }

                   if (data != nullptr)
                       XFree (data);

                   // A valid image ends the wait; otherwise the property is read afresh on the
                   // next try.
                   return image.isValid(); });

    XCloseDisplay (display);
    return image;
}
} // namespace vorn::test
