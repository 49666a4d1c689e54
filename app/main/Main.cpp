#include "app/ProjectInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Placeholder start-up: starts, logs its name and version, and ends. */
class TyxControlPanelApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return ProjectInfo::projectName; }
    const juce::String getApplicationVersion() override { return ProjectInfo::versionString; }

    void initialise (const juce::String&) override
    {
        juce::Logger::writeToLog (getApplicationName() + " " + getApplicationVersion());
        quit();
    }

    void shutdown() override {}
};

START_JUCE_APPLICATION (TyxControlPanelApplication)
