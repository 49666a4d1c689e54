// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    A per-user cache that spares a start JUCE's scan of every font file.

    Before the first text is measured JUCE opens every font file in its font folders
    (those of JUCE_FONT_PATH, else the <dir> entries of fonts.conf) to learn its
    family, and then picks its default sans-serif, serif and monospaced families from
    that list. The cache keeps links to just the files that hold a face of those three
    families, in the order of their paths, and a manifest of every font file the scan
    would open (path, device, inode, size, modification and change time). A start
    whose fonts match the manifest lets JUCE scan the links alone: the lists JUCE
    builds are then ordered parts of the full ones that still hold every face of the
    three families, so each of its rules picks the same family, the same styles and
    the same face of the same file, and the text looks exactly as after a full scan.

    Anything that does not match (a font file added, removed or changed, a damaged
    manifest, a link retargeted, an extra file, a folder not the user's own or
    writable by others) leaves JUCE to scan everything as usual; the cache is then
    made again on a thread a while after the start, from the families JUCE picked in
    that full scan and a FreeType read of the files. Rebuilds in two processes at once
    take turns; a start keeps the folder of links it scanned for as long as it runs.
*/
class FontScanCache : private juce::Timer
{
public:
    /** The cache kept in folder, for the fonts JUCE finds in fontFolders (given as JUCE
        reads them: absolute, relative to the working folder, or starting with "~"). */
    explicit FontScanCache (const juce::File& folder = getDefaultFolder(), const juce::StringArray& fontFolders = getFontFolders());

    /** Stops a rebuild in progress; what it wrote so far is never taken for a cache. */
    ~FontScanCache() override;

    /** When the cache matches the fonts installed, makes JUCE scan its fonts now,
        through the cache, and returns true; otherwise JUCE scans all of them when the
        first text is measured. Call it before any font is used and while no other
        thread runs: it sets JUCE_FONT_PATH for the scan and puts it back afterwards, so
        that no child process inherits it. The links stay until this object goes. */
    bool scanFonts();

    /** After a scanFonts() that scanned everything, rebuilds the cache on a thread of
        low priority once delayMs have passed; does nothing after one that used it, or
        that found a font changed within that tick. */
    void rebuildLater (int delayMs);

    /** True while a rebuild waits or runs. */
    bool isRebuilding() const;

    /** JUCE's default families and, for each, its styles in JUCE's order, made from
        the fonts that describeFonts() described. */
    struct Choice
    {
        juce::StringArray families;
        juce::Array<juce::StringArray> styles;
        juce::String fonts;

        /** What JUCE chose in this process, which must have scanned every font, from
            the fonts described so when it scanned. */
        static Choice fromJuce (const juce::String& fontsScanned);
    };

    /** The font files that JUCE's scan opens, with what tells a changed one, as the
        manifest holds them. */
    juce::String describeFonts() const;

    /** Rebuilds the cache now for the fonts installed and JUCE's choice; fails, keeping
        no cache, when the files do not hold that choice, a path cannot be written down
        or the folder cannot be written. Any thread; stops early when it is one that is
        asked to exit. A font changed since the choice was made fails it too. Waits,
        a little over two seconds at most, until the fonts' change times are older than
        the tick of their file system's clock, so that any later change moves them on. */
    juce::Result rebuild (const Choice& choice) const;

    /** The folder of links that JUCE may scan in place of its font folders; an empty
        File when the cache does not match the fonts installed or cannot be trusted. */
    juce::File findValidFaces() const;

    /** The manifest's file in the cache folder. */
    juce::File getManifestFile() const { return folder.getChildFile (manifestName); }

    /** "Vorn/Fonts" in $XDG_CACHE_HOME when it is an absolute path, else in ~/.cache. */
    static juce::File getDefaultFolder();

    /** The folders JUCE scans: those of JUCE_FONT_PATH, else the <dir> entries of the
        first readable fonts.conf, by JUCE's own rules. */
    static juce::StringArray getFontFolders();

    static constexpr const char* manifestName = "manifest";

    struct FontFiles;

private:
    class Rebuild;
    class Lock;

    juce::File findValidFaces (const FontFiles& files) const;

    void timerCallback() override;

    const juce::File folder;
    const juce::StringArray fontFolders;
    bool scannedEverything = false;
    juce::String scannedFonts;
    std::unique_ptr<Lock> facesLock;
    std::unique_ptr<Rebuild> rebuildThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FontScanCache)
};
