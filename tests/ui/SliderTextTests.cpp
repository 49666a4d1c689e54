// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedComboModule.h"
#include "tests/ui/UiFixture.h"
#include "ui/channels/OutputChannelComponent.h"
#include "ui/look/SliderText.h"
#include "ui/modules/ComboModuleComponent.h"
#include "ui/modules/TDMComponent.h"

#include <functional>

using namespace vorn::test;

namespace
{
/** Types a text into a slider's box as the user does, ending the edit with return. */
void type (juce::Slider& slider, const juce::String& text)
{
    // JUCE's slider keeps its text box as a child Label, so the box is found by type and the first
    // match is used.
    for (auto* child : slider.getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            // The synchronous notification makes the slider parse the text before this call
            // returns, so callers can read the value at once.
            box->setText (text, juce::sendNotificationSync);
            return;
        }
    }

    // Reached when the slider has no Label child. The failure is not fatal: the caller goes on
    // with an unchanged value.
    ADD_FAILURE() << "no text box";
}

/** A unit with an L module and the combination module, and the pages whose sliders
    take typed texts. */
struct SliderBoxes : public UiFixture
{
    // The session is read before the pages are made, so they are built on a unit whose modules are
    // already known.
    SliderBoxes()
    {
        unitsToPlug.add (makeUnit (ModuleType::lModule, SimulatedComboModule::moduleCode));
        startAndRead();
        controller().heartbeat.stopTimer();

        tdm = std::make_unique<TDMComponent> (controller());
        combo = std::make_unique<ComboModuleComponent> (&controller());
        output = std::make_unique<OutputChannelComponent> (0, ChannelType::lineOutput, 10.0f, 10.0f, "LINE1", &controller());
    }

    ~SliderBoxes() override
    {
        // The pages are released by hand, ahead of the modal components and of the base fixture,
        // because they were built on its controller.
        tdm = nullptr;
        combo = nullptr;
        output = nullptr;
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    }

    std::unique_ptr<TDMComponent> tdm;
    std::unique_ptr<ComboModuleComponent> combo;
    std::unique_ptr<OutputChannelComponent> output;
};
} // namespace

TEST_F (SliderBoxes, aTypedTextWithoutANumberLeavesTheValue)
{
    struct Case
    {
        const char* name;
        // An accessor instead of a reference, so the table names a slider without holding one and
        // each case looks it up in the running fixture.
        std::function<juce::Slider&(SliderBoxes&)> slider;
        double before;
        juce::String typed;
        double after;
    };

    const auto position = [] (SliderBoxes& f) -> juce::Slider&
    { return f.tdm->positionSlider; };
    const auto width = [] (SliderBoxes& f) -> juce::Slider&
    { return f.tdm->widthSlider; };
    const auto limit = [] (SliderBoxes& f) -> juce::Slider&
    { return f.output->limitSlider; };
    const auto target = [] (SliderBoxes& f) -> juce::Slider&
    { return f.combo->dcPower.targetSlider; };
    const auto threshold = [] (SliderBoxes& f) -> juce::Slider&
    { return f.combo->dcPower.thresholdSlider; };

    // Numbers out of range are clamped, not refused: "Bit 300" gives 255, "-4" gives 0 and "100
    // mV" gives 600. Text without a number keeps the old value. The check after the loop reads the
    // 128 left by the last width case, so further width cases belong before that one.
    const Case cases[] = {
        { "position in its own form", position, 3, "Bit 5", 5 },
        { "position in lower case", position, 3, "bit 7", 7 },
        { "position as a bare number", position, 3, "5", 5 },
        { "position without a number", position, 3, "Bit", 3 },
        { "position of junk", position, 3, "junk", 3 },
        { "position beyond the frame", position, 3, "Bit 300", 255 },
        { "position below 0", position, 3, "-4", 0 },
        { "width in its own form", width, 8, "4 bits", 4 },
        { "width of junk", width, 8, "bits", 8 },
        { "width beyond half the frame", width, 8, "200", 128 },
        { "limit with its suffix", limit, 5, "2.5 Vpk", 2.5 },
        { "limit of junk", limit, 5, "max", 5 },
        { "limit of nothing", limit, 5, "", 5 },
        { "limit beyond full scale", limit, 5, "+99", 10 },
        { "target voltage of junk", target, 3300, "high", 3300 },
        { "target voltage below its range", target, 3300, "100 mV", 600 },
        { "threshold of junk", threshold, 100, "none", 100 },
        { "threshold", threshold, 100, "50", 50 },
    };

    for (const auto& c : cases)
    {
        auto& slider = c.slider (*this);
        // Set without notification, so each case starts from its own value and the page hears only
        // of the typed one.
        slider.setValue (c.before, juce::dontSendNotification);
        type (slider, c.typed);
        EXPECT_EQ (slider.getValue(), c.after) << c.name;
    }

    // The page writes what the box took, and nothing for junk.
    EXPECT_EQ ((int) session().tdmConfiguration.tdmTree.getChildWithName (ids().FsyncFormatRegister)[ids().WIDTH], 128);
}

TEST (SliderText, parse)
{
    struct Case
    {
        juce::String text, prefix;
        // Empty when the text holds no number, which keeps that case apart from a typed 0.
        std::optional<double> number;
    };

    // The prefix is matched without regard to case and after leading blanks, so "  BIT12" gives
    // 12. Text after the digits is ignored, as in "12 bits", but text before them that is not the
    // prefix gives no number, as in "x5". A sign or a point needs a digit with it.
    const Case cases[] = {
        { "Bit 5", "Bit", 5.0 },
        { "  BIT12", "Bit", 12.0 },
        { "Bit", "Bit", std::nullopt },
        { "12 bits", "", 12.0 },
        { "+1.25", "", 1.25 },
        { "-3", "", -3.0 },
        { "-", "", std::nullopt },
        { ".", "", std::nullopt },
        { "x5", "", std::nullopt },
        { "", "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SliderText::parse (c.text, c.prefix), c.number) << c.text;
}
