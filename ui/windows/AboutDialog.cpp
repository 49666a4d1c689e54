// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/AboutDialog.h"

#include "app/ProjectInfo.h"
#include "app/platform/ModalBoxKeeper.h"
#include "ui/look/Skin.h"

// Fills and runs the modal About box. launch() puts the component into a dialog window and returns
// while that window is still open; the "Close" button later finds the window through its parents
// and ends the modal state. paint() draws the text lines and the logo from the current size, with
// makeBuildDateLine() turning the compiler's stamp into a readable date.
AboutDialog::AboutDialog()
    : version (ProjectInfo::versionString)
    , logo (createLogoDrawable())
{
    addAndMakeVisible (closeButton);
    closeButton.addListener (this);
}

AboutDialog::~AboutDialog()
{
    closeButton.removeListener (this);
}

juce::DialogWindow* AboutDialog::launch()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Vorn Tyx";
    options.dialogBackgroundColour = juce::Colour (0xffffffff);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.componentToCentreAround = nullptr;

    auto dialog = std::make_unique<AboutDialog>();
    dialog->setSize (300, 200);
    options.content.setOwned (dialog.release());

    // JUCE sizes the window for a title bar of its own before the native one takes
    // over, which leaves the content taller than asked: size and centre it again
    // before it shows.
    auto* window = options.create();
    window->setContentComponentSize (300, 200);
    window->centreWithSize (window->getWidth(), window->getHeight());
    setApplicationIcon (*window);

    // About the program, not a unit: it stays while units come and go.
    window->getProperties().set (ModalBoxKeeper::belongsToNoUnit, true);
    // The last argument makes JUCE delete the window once it is dismissed, so the returned pointer
    // is good only while the dialog is open.
    window->enterModalState (true, nullptr, true);
    return window;
}

void AboutDialog::resized()
{
    closeButton.setBounds ((getWidth() - 60) / 2, getHeight() - 40, 60, 30);
}

void AboutDialog::buttonClicked (juce::Button*)
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

//==============================================================================
juce::String AboutDialog::makeBuildDateLine (const juce::String& buildDate, const juce::String& buildTime)
{
    juce::StringArray date;
    date.addTokens (buildDate, " \n\r\t", "\"");
    // A one-digit day is padded with a second blank, which leaves an empty token: "Nov  2 2022"
    // would otherwise have its day at index 2 and its year at index 3.
    date.removeEmptyStrings();

    juce::StringArray time;
    time.addTokens (buildTime, ":", "");

    static const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

    // A token without leading digits reads 0, like the C library's conversion.
    const auto leadingNumber = [] (const juce::String& token)
    { return token.initialSectionContainingOnly ("0123456789").getIntValue(); };

    // Months count from 0 here, so "Nov" gives 10. An unknown name gives -1, which is raised to 0
    // and reads as January.
    const auto month = juce::jmax (0, months.indexOf (date[0]));
    // The order is year, month, day: "Nov 12 2022" and "16:52:47" give 2022, 10, 12, 16, 52. The
    // closing true reads them as local time, so the day comes out again as it was stamped.
    const juce::Time built (leadingNumber (date[2]), month, leadingNumber (date[1]), leadingNumber (time[0]),
                            leadingNumber (time[1]), 0, 0, true);

    return "Built " + built.toString (true, false);
}

void AboutDialog::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    // A margin of 5 percent on each side: at 300 by 200 the text starts at (15, 10) and is 270
    // wide.
    const auto x = juce::roundToInt ((float) getWidth() * 0.05f);
    const auto y = juce::roundToInt ((float) getHeight() * 0.05f);
    const auto w = juce::roundToInt ((float) getWidth() * 0.9f);

    g.setColour (findColour (juce::Label::textColourId));

    const auto line = [&] (const juce::String& text, int offset)
    { g.drawText (text, x, y + offset, w, 20, juce::Justification::centred, true); };

    line (ProjectInfo::projectName, 0);
    line (makeBuildDateLine (__DATE__, __TIME__), 20);
    line (version, 40);

    if (logo != nullptr)
    {
        const auto bounds = logo->getDrawableBounds();
        // The logo at 80 percent of its own size, its centre a little below the middle: (150, 110)
        // in a 300 by 200 dialog.
        const auto area = juce::Rectangle<float> (bounds.getWidth() * 0.8f, bounds.getHeight() * 0.8f)
                              .withCentre ({ (float) getWidth() * 0.5f, (float) getHeight() * 0.55f });
        logo->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
    }
}
