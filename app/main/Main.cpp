#include "app/TyxControlPanelApplication.h"
#include "ui/CustomLookAndFeel.h"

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

        // The main window is made here once the user interface provides it.
        return environment;
    }
};

START_JUCE_APPLICATION (VornTyxControlPanel)
