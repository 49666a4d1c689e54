#include "app/TyxControlPanelApplication.h"
#include "ui/AboutDialog.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/MainWindow.h"
#include "ui/StatusWindow.h"

/** The program: the application core with the user interface on top. */
class VornTyxControlPanel : public TyxControlPanelApplication
{
public:
    VornTyxControlPanel()
        : TyxControlPanelApplication (makeEnvironment())
    {
    }

private:
    static Environment makeEnvironment()
    {
        Environment environment;
        environment.createLookAndFeel = []
        { return std::make_unique<CustomLookAndFeel>(); };

        environment.showAboutDialog = []
        { AboutDialog::launch(); };

        environment.createMainWindow = [] (Controller& controller) -> std::unique_ptr<juce::DocumentWindow>
        { return std::make_unique<MainWindow> (controller); };

        environment.createStatusWindow = [] (Controller& controller) -> std::unique_ptr<juce::DocumentWindow>
        { return std::make_unique<StatusWindow> (controller); };

        return environment;
    }
};

START_JUCE_APPLICATION (VornTyxControlPanel)
