// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/FontScanCache.h"

#include "device/ExternalFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/** Every file JUCE's scan would open, found as JUCE finds them, and the text that
    tells whether any of them changed. */
struct FontScanCache::FontFiles
{
    juce::StringArray paths;
    juce::String signature;
    bool describable = true;

    /** When the walk began, and the latest change time of a file it found (ns). */
    juce::int64 describedAt = 0, lastChange = 0;

    /** Whether some file's times are kept in whole milliseconds or coarser (a
        second, two on FAT), not in the ticks of the kernel's clock. */
    bool coarseTimes = false;

    /** How long until a file changed again could not keep its times (ns): a change
        within the same tick of the file system's clock as the last one leaves them as
        they were, so they tell a change only once they are older than that tick. */
    juce::int64 unsettledFor() const
    {
        // Longer than a kernel tick (10 ms at most), or than FAT's two seconds.
        const juce::int64 tick = coarseTimes ? 2100000000 : 20000000;
        return lastChange + tick - describedAt;
    }
};

namespace
{
using FontFiles = FontScanCache::FontFiles;

const juce::String header = "Vorn font scan cache 1";
const juce::String facesPrefix = "faces-";
const juce::String lockName = "lock";

// The extensions JUCE's scan opens.
constexpr const char* fontExtensionList[] = { "ttf", "pfb", "pcf", "otf" };
const juce::String fontExtensions = juce::StringArray (fontExtensionList, (int) std::size (fontExtensionList)).joinIntoString (";");

// Four digits keep the links' order that of their targets' paths.
constexpr int maximumLinks = 10000;

juce::String describe (const struct stat& st)
{
    return juce::String ((juce::uint64) st.st_dev) + " " + juce::String ((juce::uint64) st.st_ino) + " " + juce::String ((juce::int64) st.st_size) + " " + juce::String ((juce::int64) st.st_mtim.tv_sec) + "." + juce::String ((juce::int64) st.st_mtim.tv_nsec) + " " + juce::String ((juce::int64) st.st_ctim.tv_sec) + "." + juce::String ((juce::int64) st.st_ctim.tv_nsec);
}

// A path that a line of the manifest could not hold.
bool hasControlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;

    return false;
}

/** False for a name that no font extension ends, in any case; a name it lets pass is
    then tested by JUCE's own rule. */
bool mayBeFontName (const char* name)
{
    const auto length = std::strlen (name);

    if (length < 4 || name[length - 4] != '.')
        return false;

    const auto* extension = name + length - 3;

    for (const auto* candidate : fontExtensionList)
        if (::strcasecmp (extension, candidate) == 0)
            return true;

    return false;
}

/** Walks a folder as JUCE's recursive directory iterator does (readdir order, every
    folder entered, links followed, names of dots alone skipped), with a stat only for
    font files and entries of unknown type, where JUCE's iterator makes several for
    every entry. */
void addFontFiles (const juce::String& folderPath, FontFiles& result, int depth)
{
    // Deeper than any real font tree: a loop of links.
    if (depth > 64)
    {
        result.describable = false;
        return;
    }

    auto* dir = ::opendir (folderPath.toRawUTF8());

    if (dir == nullptr)
        return;

    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";

    while (auto* entry = ::readdir (dir))
    {
        // Most entries are files of other kinds: they are passed over before any text is
        // made of them.
        if (entry->d_type == DT_REG && ! mayBeFontName (entry->d_name))
            continue;

        const auto name = juce::String::fromUTF8 (entry->d_name);

        if (name.containsOnly ("."))
            continue;

        const auto path = prefix + name;
        const auto isFont = juce::File::createFileWithoutCheckingPath (path).hasFileExtension (fontExtensions);

        // The entry's type spares a stat where it is known (most are not fonts).
        if (entry->d_type == DT_DIR)
        {
            addFontFiles (path, result, depth + 1);
            continue;
        }

        if (entry->d_type == DT_REG && ! isFont)
            continue;

        struct stat st;
        const auto found = ::stat (path.toRawUTF8(), &st) == 0;

        if (found && S_ISDIR (st.st_mode))
        {
            addFontFiles (path, result, depth + 1);
            continue;
        }

        if (! isFont)
            continue;

        // Any change of a file, its times set back too, moves its change time on.
        if (found)
        {
            result.lastChange = juce::jmax (result.lastChange, (juce::int64) st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
            result.coarseTimes = result.coarseTimes || st.st_ctim.tv_nsec % 1000000 == 0;
        }

        result.describable = result.describable && ! hasControlCharacters (path);
        result.signature << "file " << (found ? describe (st) : juce::String ("-")) << " " << path << "\n";
        result.paths.add (path);
    }

    ::closedir (dir);
}

FontFiles findFontFiles (const juce::StringArray& folders)
{
    FontFiles result;
    result.signature << header << "\n";

    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    result.describedAt = (juce::int64) now.tv_sec * 1000000000 + now.tv_nsec;

    for (const auto& folder : folders)
    {
        result.describable = result.describable && ! hasControlCharacters (folder);
        result.signature << "folder " << folder << "\n";

        // The folder as JUCE's scan names it.
        addFontFiles (juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName(), result, 0);
    }

    return result;
}

/** Something only this user can have written: their own, of the type asked for (not a
    link to one), not writable by group or others. */
bool isPrivate (const juce::File& f, mode_t type)
{
    struct stat st;
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

bool isPrivateFolder (const juce::File& f)
{
    return isPrivate (f, S_IFDIR);
}

std::optional<juce::String> readLink (const juce::File& f)
{
    struct stat st;

    if (::lstat (f.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISLNK (st.st_mode))
        return std::nullopt;

    std::string target ((size_t) st.st_size + 1, '\0');
    const auto length = ::readlink (f.getFullPathName().toRawUTF8(), target.data(), target.size());

    if (length < 0 || (size_t) length != (size_t) st.st_size)
        return std::nullopt;

    target.resize ((size_t) length);
    return juce::String::fromUTF8 (target.data(), (int) target.size());
}

/** The names in a folder, without "." and ".."; nothing when it cannot be read. */
std::optional<std::set<juce::String>> listFolder (const juce::File& f)
{
    auto* dir = ::opendir (f.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return std::nullopt;

    std::set<juce::String> names;

    while (auto* entry = ::readdir (dir))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);

        if (name != "." && name != "..")
            names.insert (name);
    }

    ::closedir (dir);
    return names;
}

/** One face as JUCE's scan records it. */
struct Face
{
    juce::String family, style;
};

/** The scalable faces of a file, read as JUCE's scan reads them. */
juce::Array<Face> readFaces (FT_Library library, const juce::String& path)
{
    juce::Array<Face> faces;
    FT_Long count = 1;

    for (FT_Long index = 0; index < count; ++index)
    {
        FT_Face face = nullptr;

        if (FT_New_Face (library, path.toUTF8(), index, &face) != 0)
            continue;

        if (index == 0)
            count = face->num_faces;

        if ((face->face_flags & FT_FACE_FLAG_SCALABLE) != 0)
            faces.add ({ juce::String (face->family_name), juce::String (face->style_name) });

        FT_Done_Face (face);
    }

    return faces;
}

juce::StringArray sorted (juce::StringArray s)
{
    s.sort (false);
    return s;
}
} // namespace

//==============================================================================
class FontScanCache::Rebuild : public juce::Thread
{
public:
    Rebuild (const FontScanCache& c, Choice ch)
        : juce::Thread ("Font scan cache")
        , cache (c)
        , choice (std::move (ch))
    {
    }

    ~Rebuild() override { stopThread (10000); }

    void run() override { cache.rebuild (choice); }

private:
    const FontScanCache& cache;
    const Choice choice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Rebuild)
};

//==============================================================================
/*  An flock for as long as it lives, never waited for long. A rebuild holds the
    cache's lock file alone, so that two starts rebuilding at once never take away
    each other's links; a start shares a lock on the folder of links it uses for as
    long as it may load a face from them, and a rebuild removes only folders of links
    that nobody holds.
*/
class FontScanCache::Lock
{
public:
    enum class Kind
    {
        linksInUse,     // shared, on a folder of links, now or never
        linksUnused,    // exclusive, on a folder of links, now or never
        rebuildingCache // exclusive, on the lock file (made when missing), waited for a while
    };

    Lock (const juce::File& file, Kind kind)
    {
        const auto path = file.getFullPathName().toRawUTF8();

        // Never through a link, and never waiting for a writer of a FIFO.
        fd = kind == Kind::rebuildingCache ? ::open (path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                                           : ::open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        struct stat st;

        if (fd < 0 || ::fstat (fd, &st) != 0 || (kind == Kind::rebuildingCache && ! S_ISREG (st.st_mode)))
            return;

        for (int attempt = 0;; ++attempt)
        {
            held = ::flock (fd, (kind == Kind::linksInUse ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;

            // Another rebuild writes for milliseconds.
            if (held || errno != EWOULDBLOCK || kind != Kind::rebuildingCache || attempt >= 500 || juce::Thread::currentThreadShouldExit())
                break;

            juce::Thread::sleep (10);
        }
    }

    ~Lock()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isHeld() const noexcept { return held; }

private:
    int fd = -1;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lock)
};

//==============================================================================
FontScanCache::FontScanCache (const juce::File& cacheFolder, const juce::StringArray& folders)
    : folder (cacheFolder)
    , fontFolders (folders)
{
}

FontScanCache::~FontScanCache()
{
    stopTimer();
    rebuildThread = nullptr;
}

juce::String FontScanCache::describeFonts() const
{
    return findFontFiles (fontFolders).signature;
}

bool FontScanCache::scanFonts()
{
    const auto files = findFontFiles (fontFolders);
    auto faces = findValidFaces (files);

    // Held while the program runs, as JUCE loads a face from its file when it is
    // first drawn; the links are checked again under it.
    if (faces != juce::File())
    {
        facesLock = std::make_unique<Lock> (faces, Lock::Kind::linksInUse);

        if (! facesLock->isHeld() || findValidFaces (files) != faces)
        {
            facesLock = nullptr;
            faces = juce::File();
        }
    }

    scannedEverything = faces == juce::File();
    // A font changed just now may change again unseen after JUCE read it: this start
    // leaves the cache to the next.
    scannedFonts = scannedEverything && files.unsettledFor() <= 0 ? files.signature : juce::String();

    // Without the cache JUCE scans when the first text is measured, as it always did,
    // alongside the X server's and the bus's work of the start.
    if (scannedEverything)
        return false;

    std::optional<std::string> previous;

    if (const auto* value = std::getenv ("JUCE_FONT_PATH"))
        previous = value;

    ::setenv ("JUCE_FONT_PATH", faces.getFullPathName().toRawUTF8(), 1);

    // The first call into JUCE's font list makes it scan.
    juce::Font::findAllTypefaceStyles ({});

    if (previous.has_value())
        ::setenv ("JUCE_FONT_PATH", previous->c_str(), 1);
    else
        ::unsetenv ("JUCE_FONT_PATH");

    return true;
}

void FontScanCache::rebuildLater (int delayMs)
{
    if (scannedEverything && scannedFonts.isNotEmpty() && ! isRebuilding())
        startTimer (juce::jmax (1, delayMs));
}

bool FontScanCache::isRebuilding() const
{
    return isTimerRunning() || (rebuildThread != nullptr && rebuildThread->isThreadRunning());
}

void FontScanCache::timerCallback()
{
    stopTimer();

    // JUCE's answers are read here, on the message thread; the files on the thread.
    rebuildThread = std::make_unique<Rebuild> (*this, Choice::fromJuce (scannedFonts));
    rebuildThread->startThread (juce::Thread::Priority::background);
}

//==============================================================================
FontScanCache::Choice FontScanCache::Choice::fromJuce (const juce::String& fontsScanned)
{
    Choice choice;
    choice.fonts = fontsScanned;

    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(), juce::Font::getDefaultMonospacedFontName() })
    {
        // The typeface is named after the family JUCE resolved the placeholder to.
        const auto typeface = juce::Font::getDefaultTypefaceForFont (juce::Font (name, juce::Font::getDefaultStyle(), 12.0f));
        const auto family = typeface != nullptr ? typeface->getName() : juce::String();
        choice.families.add (family);
        choice.styles.add (juce::Font::findAllTypefaceStyles (family));
    }

    return choice;
}

juce::Result FontScanCache::rebuild (const Choice& choice) const
{
    if (choice.families.isEmpty() || choice.families.size() != choice.styles.size())
        return juce::Result::fail ("no choice of families");

    for (int i = 0; i < choice.families.size(); ++i)
        if (choice.families[i].isEmpty() || choice.styles.getReference (i).isEmpty())
            return juce::Result::fail ("a default family without faces");

    auto files = findFontFiles (fontFolders);

    if (! files.describable)
        return juce::Result::fail ("a font path that the manifest cannot hold");

    // A font installed since JUCE chose could change its choice.
    if (files.signature != choice.fonts)
        return juce::Result::fail ("the fonts changed since JUCE scanned them");

    // The manifest keeps only times that a later change moves on.
    for (auto wait = files.unsettledFor(); wait > 0; wait = files.unsettledFor())
    {
        // Times ahead of the clock: they will not settle soon.
        if (wait > 3000000000)
            return juce::Result::fail ("a font changed after now");

        for (auto ms = (int) (wait / 1000000) + 1; ms > 0; ms -= 10)
        {
            if (juce::Thread::currentThreadShouldExit())
                return juce::Result::fail ("stopped");

            juce::Thread::sleep (juce::jmin (ms, 10));
        }

        files = findFontFiles (fontFolders);

        if (files.signature != choice.fonts)
            return juce::Result::fail ("the fonts changed since JUCE scanned them");
    }

    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return juce::Result::fail ("FreeType does not start");

    juce::StringArray kept;
    std::map<juce::String, juce::StringArray> stylesFound;

    for (const auto& path : files.paths)
    {
        if (juce::Thread::currentThreadShouldExit())
            break;

        auto keep = false;

        for (const auto& face : readFaces (library, path))
        {
            // Every face of each chosen family, and a family that differs from it only in
            // case: JUCE's first rule matches names so.
            for (const auto& family : choice.families)
                keep = keep || face.family.equalsIgnoreCase (family);

            if (choice.families.contains (face.family))
                stylesFound[face.family].addIfNotAlreadyThere (face.style);
        }

        if (keep)
            kept.addIfNotAlreadyThere (path);
    }

    FT_Done_FreeType (library);

    if (juce::Thread::currentThreadShouldExit())
        return juce::Result::fail ("stopped");

    // The files must hold what JUCE found: a read that disagrees keeps no cache.
    for (int i = 0; i < choice.families.size(); ++i)
        if (sorted (stylesFound[choice.families[i]]) != sorted (choice.styles.getReference (i)))
            return juce::Result::fail ("the fonts do not hold " + choice.families[i] + " as JUCE found it");

    if (kept.size() >= maximumLinks)
        return juce::Result::fail ("too many files");

    // JUCE orders faces that tie on everything else by their file's path.
    std::sort (kept.begin(), kept.end(), [] (const juce::String& a, const juce::String& b)
               { return juce::File (a) < juce::File (b); });

    if (! folder.isDirectory())
    {
        folder.getParentDirectory().createDirectory();

        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return juce::Result::fail ("cannot make " + folder.getFullPathName());
    }

    if (! isPrivateFolder (folder))
        return juce::Result::fail (folder.getFullPathName() + " is not a private folder of this user");

    // Another start may be rebuilding it too, or scanning through it.
    const Lock lock (folder.getChildFile (lockName), Lock::Kind::rebuildingCache);

    if (! lock.isHeld())
        return juce::Result::fail ("cannot lock " + folder.getChildFile (lockName).getFullPathName());

    auto pattern = folder.getChildFile (facesPrefix + "XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return juce::Result::fail ("cannot make a folder in " + folder.getFullPathName());

    const auto faces = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    juce::String links;

    for (int i = 0; i < kept.size(); ++i)
    {
        const auto name = juce::String::formatted ("%04d", i) + juce::File (kept[i]).getFileExtension();

        if (::symlink (kept[i].toRawUTF8(), faces.getChildFile (name).getFullPathName().toRawUTF8()) != 0)
        {
            faces.deleteRecursively();
            return juce::Result::fail ("cannot link " + kept[i]);
        }

        links << "link " << name << " " << kept[i] << "\n";
    }

    juce::TemporaryFile manifest (getManifestFile());

    if (! manifest.getFile().replaceWithText (files.signature + "faces " + faces.getFileName() + "\n" + links + "end\n", false, false, "\n") || ! manifest.overwriteTargetFileWithTemporary())
    {
        faces.deleteRecursively();
        return juce::Result::fail ("cannot write " + getManifestFile().getFullPathName());
    }

    // The links of earlier caches go, but for those a running start still uses; a link
    // is removed, never followed.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, facesPrefix + "*", juce::File::findDirectories, juce::File::FollowSymlinks::no))
    {
        const auto f = entry.getFile();

        if (f == faces)
            continue;

        if (f.isSymbolicLink())
        {
            f.deleteFile();
            continue;
        }

        const Lock unused (f, Lock::Kind::linksUnused);

        if (unused.isHeld())
            f.deleteRecursively (false);
    }

    return juce::Result::ok();
}

juce::File FontScanCache::findValidFaces() const
{
    return findValidFaces (findFontFiles (fontFolders));
}

juce::File FontScanCache::findValidFaces (const FontFiles& files) const
{
    const auto manifestFile = getManifestFile();

    if (! isPrivateFolder (folder) || ! isPrivate (manifestFile, S_IFREG))
        return {};

    const auto manifest = ExternalFile::read (manifestFile, 64 * 1024 * 1024);

    if (manifest.outcome != ExternalFile::Outcome::read)
        return {};

    const auto text = manifest.bytes.toString();

    if (! files.describable || ! text.startsWith (files.signature))
        return {};

    auto lines = juce::StringArray::fromLines (text.substring (files.signature.length()));

    // The text ends with a line break: the last piece is empty.
    if (lines.size() < 3 || lines[lines.size() - 1].isNotEmpty() || lines[lines.size() - 2] != "end")
        return {};

    lines.removeRange (lines.size() - 2, 2);

    const auto facesName = lines[0].fromFirstOccurrenceOf ("faces ", false, false);

    if (! lines[0].startsWith ("faces ") || ! facesName.startsWith (facesPrefix) || ! facesName.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"))
        return {};

    const auto faces = folder.getChildFile (facesName);

    // JUCE_FONT_PATH splits at these.
    if (faces.getFullPathName().containsAnyOf (";,") || ! isPrivateFolder (faces))
        return {};

    const std::set<juce::String> scanned (files.paths.begin(), files.paths.end());
    std::map<juce::String, juce::String> links;

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto& line = lines.getReference (i);
        const auto name = line.fromFirstOccurrenceOf ("link ", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto target = line.fromFirstOccurrenceOf ("link " + name + " ", false, false);

        // Only files that the full scan opens too, each once.
        if (! line.startsWith ("link ") || name.isEmpty() || name.containsChar ('/') || scanned.count (target) == 0 || ! links.emplace (name, target).second)
            return {};
    }

    const auto found = listFolder (faces);

    if (! found.has_value() || found->size() != links.size())
        return {};

    for (const auto& [name, target] : links)
    {
        if (found->count (name) == 0 || readLink (faces.getChildFile (name)) != target)
            return {};
    }

    return faces;
}

//==============================================================================
juce::File FontScanCache::getDefaultFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});

    // A relative XDG_CACHE_HOME is invalid and counts as unset.
    const auto cache = configured.startsWithChar ('/')
                           ? juce::File (configured)
                           : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    return cache.getChildFile ("Vorn").getChildFile ("Fonts");
}

juce::StringArray FontScanCache::getFontFolders()
{
    // As JUCE's FTTypefaceList::getDefaultFontDirectories, which is private to it.
    juce::StringArray folders;
    folders.addTokens (juce::String (juce::CharPointer_UTF8 (std::getenv ("JUCE_FONT_PATH"))), ";,", "");
    folders.removeEmptyStrings (true);

    if (folders.isEmpty())
    {
        std::unique_ptr<juce::XmlElement> conf;

        for (const auto* path : { "/etc/fonts/fonts.conf", "/usr/share/fonts/fonts.conf", "/usr/local/etc/fonts/fonts.conf", "/usr/share/defaults/fonts/fonts.conf" })
            if ((conf = juce::parseXML (juce::File (path))) != nullptr)
                break;

        if (conf != nullptr)
        {
            for (auto* e : conf->getChildWithTagNameIterator ("dir"))
            {
                auto path = e->getAllSubText().trim();

                if (path.isEmpty())
                    continue;

                if (e->getStringAttribute ("prefix") == "xdg")
                {
                    auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

                    if (dataHome.trimStart().isEmpty())
                        dataHome = "~/.local/share";

                    path = juce::File (dataHome).getChildFile (path).getFullPathName();
                }

                folders.add (path);
            }
        }
    }

    if (folders.isEmpty())
        folders.add ("/usr/X11R6/lib/X11/fonts");

    folders.removeDuplicates (false);
    return folders;
}
