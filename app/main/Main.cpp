// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProjectInfo.h"
#include "app/TyxControlPanelApplication.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/look/FontScanCache.h"
#include "ui/windows/AboutDialog.h"
#include "ui/windows/MainWindow.h"
#include "ui/windows/StatusWindow.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

/** The program: the application core with the user interface on top. */
class VornTyxControlPanel : public TyxControlPanelApplication
{
public:
    // The environment comes from a static function because it is built before the base class
    // exists, when no member of this object may be used yet.
    VornTyxControlPanel()
        : TyxControlPanelApplication (makeEnvironment())
    {
    }

    void initialise (const juce::String& commandLine) override
    {
        // First, while no other thread reads the environment and before any text is
        // measured: a scan of every font file is the largest part of the start.
        fonts = std::make_unique<FontScanCache>();
        fonts->scanFonts();

        TyxControlPanelApplication::initialise (commandLine);

        // Well after the first paint, and never in a launch that handed over and ended.
        fonts->rebuildLater (fontCacheDelayMs);
    }

    void shutdown() override
    {
        TyxControlPanelApplication::shutdown();
        fonts = nullptr;
    }

    /** How long after the start a start that scanned every font rebuilds the cache. */
    static constexpr int fontCacheDelayMs = 2000;

private:
    std::unique_ptr<FontScanCache> fonts;

    static Environment makeEnvironment()
    {
        Environment environment;
        environment.createLookAndFeel = []
        { return std::make_unique<CustomLookAndFeel>(); };

        environment.showAboutDialog = []
        { AboutDialog::launch(); };

        environment.createMainWindow = [] (Controller& controller) -> std::unique_ptr<juce::DocumentWindow>
        { return std::make_unique<MainWindow> (controller); };

        environment.canStart = []
        { return hasUsableDisplay(); };

        environment.createStatusWindow = [] (Controller& controller) -> std::unique_ptr<juce::DocumentWindow>
        { return std::make_unique<StatusWindow> (controller); };

        environment.pollOnThread = true;

        return environment;
    }

    /** Without an X server with a screen the windows cannot open (JUCE fails inside them),
        so the program ends at once instead of running unseen. */
    static bool hasUsableDisplay()
    {
        if (! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            return true;

        const auto isSet = [] (const char* value)
        { return value != nullptr && *value != 0; };
        const char* display = std::getenv ("DISPLAY");
        const char* wayland = std::getenv ("WAYLAND_DISPLAY");

        // A Wayland session serves X11 programs through XWayland, which sets DISPLAY.
        const auto which = isSet (display)   ? "the X display \"" + juce::String (display) + "\" cannot be used"
                           : isSet (wayland) ? juce::String ("DISPLAY is not set; this Wayland session needs XWayland for it")
                                             : juce::String ("DISPLAY is not set");

        std::cerr << ProjectInfo::projectName << " needs a display: " << which << "." << std::endl;
        return false;
    }
};

namespace
{
/** The answer to --help or --version, or nothing for any other command line. */
std::optional<std::string> findCommandLineAnswer (int argc, char* argv[])
{
    const std::string name = ProjectInfo::projectName;

    // Starts at 1 because argv[0] is the program's name. Arguments must match exactly and the
    // first match wins: for "--foo --help --version" the help text is returned and --version is
    // never reached.
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--version")
            return name + " " + ProjectInfo::versionString + "\n";

        // The compiler joins adjacent literals before + applies, so name lands between just two
        // pieces of text.
        if (argument == "--help")
            return "Usage: VornTyxControlPanel [--help | --version]\n\n" + name + " sets up the Vorn Tyx USB audio interfaces that are plugged in.\n"
                                                                                  "One instance runs for each user: a second launch hands its command line to the\n"
                                                                                  "running one, which shows its window again, and ends.\n\n"
                                                                                  "  --help     show this text and end\n"
                                                                                  "  --version  show the version and end\n\n"
                                                                                  "Environment:\n"
                                                                                  "  VORNTYX_SIMULATOR=FOLDER        use simulated units, one for each unit file in FOLDER\n"
                                                                                  "  VORNTYX_DETACH_KERNEL_DRIVER=1  take the units over from the kernel's audio driver\n"
                                                                                  "                                  (their sound cards are gone meanwhile)\n";
    }

    // Unknown arguments raise no error here; main() goes on to start the application.
    return std::nullopt;
}
} // namespace

int main (int argc, char* argv[])
{
    // Answered before anything starts: no hand-off to a running instance, no window.
    if (const auto answer = findCommandLineAnswer (argc, argv))
    {
        std::cout << *answer << std::flush;
        return 0;
    }

    // Must be set before JUCEApplicationBase::main runs, which calls it to make the application
    // object and deletes that object at the end.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return new VornTyxControlPanel(); };

    // The cast is needed because char** does not convert to const char** by itself. The result
    // becomes the exit code of the process.
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
