// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/CustomLookAndFeel.h"
#include "ui/look/FontScanCache.h"

#include <cstdlib>
#include <iostream>

// A process of its own for each start, as JUCE scans its fonts once per process:
//   font_look_child plain CACHE     prints the look after a full scan, ignoring the cache
//   font_look_child build CACHE     scans (through the cache if it matches), then rebuilds it
//   font_look_child use CACHE       scans through the cache (exit status 3 when it does not
//                                   match), then prints the look
// The look: for JUCE's default sans-serif, serif and monospaced fonts, plain, bold, italic
// and bold italic, the typeface's name and style, the metrics, and the outline of a text
// as the program draws it, through its look and feel.
namespace
{
juce::String describeLook()
{
    CustomLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    const auto sample = juce::String::fromUTF8 ("No device connected AVAWAT To. 0123456789 -12.5 dBFS \xc2\xb5V/Pa \xc2\xb0"
                                                "C \xc2\xb1 Sens@Ref [\"08\"] \xe2\x80\xa6 \xc3\x84\xc3\xb6\xc3\x9f \xe6\xbc\xa2");
    juce::String text;

    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(), juce::Font::getDefaultMonospacedFontName() })
    {
        for (const int flags : { (int) juce::Font::plain, (int) juce::Font::bold, (int) juce::Font::italic, juce::Font::bold | juce::Font::italic })
        {
            const juce::Font font (name, 17.0f, flags);
            const auto typeface = font.getTypefacePtr();
            text << name << " " << flags << ": " << typeface->getName() << " / " << typeface->getStyle()
                 << " ascent " << juce::String (font.getAscent(), 4) << " width " << juce::String (font.getStringWidthFloat (sample), 4) << "\n";

            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, sample, 0.0f, 0.0f);
            juce::Path outline;
            glyphs.createPath (outline);
            text << "  " << outline.toString() << "\n";
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return text;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return 2;

    const juce::String mode (argv[1]);
    const juce::File folder (juce::String::fromUTF8 (argv[2]));
    const auto* fontPath = std::getenv ("JUCE_FONT_PATH");
    const juce::String fontPathBefore (fontPath != nullptr ? fontPath : "(unset)");

    juce::ScopedJuceInitialiser_GUI juce;
    FontScanCache cache (folder);

    if (mode == "plain")
    {
        juce::Font::findAllTypefaceNames();
    }
    else
    {
        const auto used = cache.scanFonts();

        if (mode == "use" && ! used)
            return 3;

        if (mode == "build")
        {
            const auto result = cache.rebuild (FontScanCache::Choice::fromJuce (cache.describeFonts()));
            std::cout << (result.wasOk() ? juce::String ("built") : result.getErrorMessage()) << std::endl;
            return result.wasOk() ? 0 : 1;
        }
    }

    // What the scan left behind for child processes.
    fontPath = std::getenv ("JUCE_FONT_PATH");
    std::cout << "JUCE_FONT_PATH " << (fontPath != nullptr ? fontPath : "(unset)") << " before " << fontPathBefore << "\n";
    std::cout << "families " << juce::Font::findAllTypefaceNames().size() << "\n";
    std::cout << describeLook() << std::flush;
    return 0;
}
