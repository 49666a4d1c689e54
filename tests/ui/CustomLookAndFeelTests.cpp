// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/MessagePump.h"
#include "tests/ui/WindowManagerState.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/look/FocusedCaretComponent.h"

#include <gtest/gtest.h>

namespace
{
/** A property row that only has a size. */
struct SizedProperty : public juce::PropertyComponent
{
    // The 25 is the preferred height; the test sets the real size itself.
    SizedProperty()
        : juce::PropertyComponent ("p", 25)
    {
    }
    // Pure virtual in the base class, so it has to be here even though there is no value to show.
    void refresh() override {}
};

// Searches depth first, the component itself before its children, and returns the first caret met
// or nullptr. It has to recurse because a TextEditor keeps its caret inside nested child
// components, not directly under itself.
FocusedCaretComponent* findCaret (juce::Component& c)
{
    if (auto* caret = dynamic_cast<FocusedCaretComponent*> (&c))
        return caret;

    for (auto* child : c.getChildren())
        if (auto* caret = findCaret (*child))
            return caret;

    return nullptr;
}
} // namespace

TEST (CustomLookAndFeel, takesFixedAndSkinColours)
{
    CustomLookAndFeel laf;
    // The framework's own light scheme serves as the reference, so the inherited colours below
    // need no literal values.
    juce::LookAndFeel_V4 light (juce::LookAndFeel_V4::getLightColourScheme());

    struct Case
    {
        const char* name;
        int colourId;
        juce::uint32 expected;
    };
    // The values are ARGB with alpha in the top byte: 0xff000000 is opaque black, while 0x00ffffff
    // for the boolean outline is fully transparent, so that outline is not seen.
    const Case cases[] = {
        { "window background", juce::ResizableWindow::backgroundColourId, 0xff000000 },
        { "boolean outline", juce::BooleanPropertyComponent::outlineColourId, 0x00ffffff },
        { "slider background", juce::Slider::backgroundColourId, 0xff555555 },
        { "focused outline", juce::TextEditor::focusedOutlineColourId, 0xffe0ffff },
        { "menu background", juce::PopupMenu::backgroundColourId, 0xff111111 },
        { "button", juce::TextButton::buttonColourId, 0xff202020 },
        { "button on", juce::TextButton::buttonOnColourId, 0xff6eecfc },
        { "button on text", juce::TextButton::textColourOnId, 0xff111111 },
        { "tick disabled", juce::ToggleButton::tickDisabledColourId, 0xff808080 },
        { "combo background", juce::ComboBox::backgroundColourId, 0xff202020 },
        { "combo outline", juce::ComboBox::outlineColourId, 0xffffffff },
        { "alert outline", juce::AlertWindow::outlineColourId, 0xffeeeeee },
        { "other tab text", juce::TabbedButtonBar::tabTextColourId, 0xffeeeeee },
        { "tooltip", juce::TooltipWindow::backgroundColourId, 0xff555555 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (laf.findColour (c.colourId).getARGB(), c.expected) << c.name;

    // The thumb takes the light scheme's track colour; untouched ids keep the scheme.
    EXPECT_EQ (laf.findColour (juce::Slider::thumbColourId), light.findColour (juce::Slider::trackColourId));
    // The thumb borrows this colour, but the track itself must still have it too.
    EXPECT_EQ (laf.findColour (juce::Slider::trackColourId), light.findColour (juce::Slider::trackColourId));
    EXPECT_EQ (laf.findColour (juce::ListBox::backgroundColourId), light.findColour (juce::ListBox::backgroundColourId));
}

TEST (CustomLookAndFeel, capsThePropertyNameColumn)
{
    struct Case
    {
        int width;
        int contentX;
    };
    // The expected starts fit half the width, rounded down, with a ceiling of 160: 500 gives 250
    // and is capped to 160, 200 gives 100, 301 gives 150, and an empty row gives 0.
    const Case cases[] = { { 500, 160 }, { 200, 100 }, { 301, 150 }, { 0, 0 } };

    CustomLookAndFeel laf;
    SizedProperty property;

    for (const auto& c : cases)
    {
        property.setSize (c.width, 25);
        const auto area = laf.getPropertyComponentContentPosition (property);
        // The content takes up the rest of the width, such as 500 - 160 = 340, and is 24 high in a
        // row of 25, which leaves one pixel free at the bottom.
        EXPECT_EQ (area, juce::Rectangle<int> (c.contentX, 0, c.width - c.contentX, 24)) << "width " << c.width;
    }
}

TEST (CustomLookAndFeel, comboBoxMenusHaveFixedRows)
{
    CustomLookAndFeel laf;
    juce::ComboBox box;
    box.setSize (130, 60);
    juce::Label label;
    label.setSize (100, 50);

    // Box and label differ in size on purpose: the minimum width must be the box's 130 and not the
    // label's 100, and the row height of 22 must come from neither 60 nor 50.
    const auto options = laf.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getStandardItemHeight(), 22);
    EXPECT_EQ (options.getMinimumWidth(), 130);
    EXPECT_EQ (options.getTargetComponent(), &box);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
}

TEST (CustomLookAndFeel, thePlainDefaultFontSharesTheRegularTypeface)
{
    CustomLookAndFeel laf;
    // Fonts find their typefaces through the default look and a cache shared by the whole process.
    // The cache is emptied so that faces loaded by earlier tests cannot decide the result.
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    juce::Typeface::clearTypefaceCache();

    // The regular face is loaded first, as a program's first texts load it; the plain
    // default font then finds it instead of loading the same face again. Bold stays its own.
    const auto regular = juce::Font (15.0f).getTypefacePtr();
    const auto plain = juce::Font().getTypefacePtr();
    const auto bold = juce::Font (15.0f, juce::Font::bold).getTypefacePtr();
    ASSERT_NE (regular, nullptr);
    // These compare pointers: equal means the very same typeface object, not just two faces that
    // look alike.
    EXPECT_EQ (plain, regular);
    EXPECT_NE (bold, regular);

    // The default is a plain pointer to the local look, so it is reset before that object goes;
    // emptying the cache keeps these typefaces from later tests.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

TEST (CustomLookAndFeel, aCaretBlinksOnlyWhileItsEditorHasTheFocus)
{
    // Declared before the editors so that it is destroyed after them, as they refer to it.
    CustomLookAndFeel laf;
    juce::DocumentWindow window ("Editors", juce::Colours::black, 0, true);
    juce::Component content;
    juce::TextEditor first, second;

    for (auto* editor : { &first, &second })
    {
        // The look is set on the editors themselves, so the process-wide default stays untouched
        // in this test.
        editor->setLookAndFeel (&laf);
        content.addAndMakeVisible (editor);
    }

    first.setBounds (0, 0, 200, 24);
    second.setBounds (0, 30, 200, 24);
    content.setSize (200, 60);
    // The content is a local object, so the window must not own it; the second argument makes the
    // window take its size from the content.
    window.setContentNonOwned (&content, true);
    window.setVisible (true);
    // A component can take the keyboard focus only once it is showing, so the window has to be up
    // before the grabs below.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return window.isShowing(); }));

    auto* caret = findCaret (first);
    ASSERT_NE (caret, nullptr) << "the look makes the editors' carets";
    // Setting text moves the caret position, which must not start the blinking in an editor
    // without the focus.
    first.setText ("name");
    EXPECT_FALSE (caret->isBlinking()) << "an editor without the focus";

    first.grabKeyboardFocus();
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return first.hasKeyboardFocus (false); }));
    EXPECT_TRUE (caret->isBlinking());
    // isBlinking only tells that the blinking is on; seeing the caret go invisible within three
    // periods shows that it really runs.
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! caret->isVisible(); },
                                        3 * FocusedCaretComponent::blinkPeriodMs))
        << "it blinks";

    second.grabKeyboardFocus();
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return second.hasKeyboardFocus (false); }));
    EXPECT_FALSE (caret->isBlinking()) << "the focus has gone to another editor";
    // Stopping is not enough: a caret stopped in its visible phase would stay on the screen.
    EXPECT_FALSE (caret->isVisible());
    EXPECT_TRUE (findCaret (second)->isBlinking());

    // The content and the editors are destroyed before the window, so it lets go of them first.
    window.clearContentComponent();
}

// Every way for an editor to gain the focus and to lose it: its caret blinks at the
// editor's caret position while it has the focus, stays hidden while a modal box that
// leaves it the focus is up, and is stopped and hidden otherwise.
TEST (CustomLookAndFeel, aCaretFollowsItsEditorsFocusEveryWay)
{
    CustomLookAndFeel laf;
    // Here the editors get the look as the process-wide default, which has to be reset at the end
    // of the test.
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    juce::DocumentWindow window ("Editors", juce::Colours::black, 0, true);
    // The page sits between the content and the editors so that a parent can be hidden while the
    // editor's own visible flag and the window stay as they are.
    juce::Component content, page;
    juce::TextEditor first, second;
    page.addAndMakeVisible (first);
    page.addAndMakeVisible (second);
    content.addAndMakeVisible (page);
    first.setBounds (0, 0, 200, 24);
    second.setBounds (0, 30, 200, 24);
    page.setBounds (0, 0, 200, 60);
    content.setSize (200, 60);
    first.setText ("name");
    window.setContentNonOwned (&content, true);
    window.setVisible (true);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return window.isShowing(); }));
    // Clicks, keys and focus changes are handed straight to the peer, and so take the framework's
    // normal route from the window to the component.
    auto* peer = window.getPeer();

    // The window has the X server's focus, and the framework has heard of it: a focus
    // event still to come would move the focus again.
    window.toFront (true);
    ASSERT_TRUE (vorn::test::handleXEventsSentSoFar());

    // Looked up again for each use and not kept: an editor may make a new caret when it is removed
    // from its parent or added again, which would leave an old pointer dangling.
    const auto caretOf = [] (juce::TextEditor& e)
    { return findCaret (e); };

    // The caret blinks: running, and seen within a period or two.
    const auto blinks = [&] (juce::TextEditor& e)
    {
        auto* caret = caretOf (e);
        return caret != nullptr && caret->isBlinking() && vorn::test::pumpUntil ([&]
                                                                                 { return caret->isVisible(); },
                                                                                 3 * FocusedCaretComponent::blinkPeriodMs);
    };

    // Having no caret at all also counts as stopped; otherwise it must be both switched off and
    // out of sight.
    const auto stopped = [&] (juce::TextEditor& e)
    {
        auto* caret = caretOf (e);
        return caret == nullptr || (! caret->isBlinking() && ! caret->isVisible());
    };

    // Pressed and let go as the X server reports it; the mouse comes from elsewhere, so
    // that what lies under it is looked up afresh.
    const auto click = [&] (juce::Component& c)
    {
        // The peer expects positions in its own component's coordinates, so the centre of c is
        // converted.
        const auto at = peer->getComponent().getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        // The click is dated at least a second after the last press, so that two clicks in quick
        // succession are not joined into a double click. With a last press at 5000 and the clock
        // at 5200, time starts at 6000 and the four events get 6001 to 6004.
        auto time = juce::jmax (juce::Time::currentTimeMillis(), juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownTime().toMilliseconds() + 1000);

        for (const auto& [position, buttons] : { std::pair (juce::Point<float> (1.0f, 1.0f), juce::ModifierKeys()),
                                                 std::pair (at, juce::ModifierKeys()),
                                                 std::pair (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)),
                                                 std::pair (at, juce::ModifierKeys()) })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                    juce::MouseInputSource::defaultPressure, 0.0f, ++time);
    };

    // Lives outside the moves because one move opens the box and the next one closes it.
    std::unique_ptr<juce::Component> modal;

    // What is expected of the first editor's caret after a move; the second editor's is checked
    // only when the first one blinks.
    enum Caret
    {
        blinking,
        hidden,
        stoppedCaret
    };

    // One step of a single running scenario: it starts from the state the step before has left, so
    // the moves cannot be reordered or dropped on their own.
    struct Move
    {
        const char* name;
        std::function<void()> make;
        Caret caret;
    };
    const Move moves[] = {
        { "focus by a click", [&]
          { click (first); },
          blinking },
        { "focus to another editor by a click", [&]
          { click (second); },
          stoppedCaret },
        { "focus by Tab", [&]
          { second.grabKeyboardFocus();
            // Shift+Tab goes backwards, from the second editor to the first; the next move uses
            // plain Tab for the way forward.
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)); },
          blinking },
        { "focus to another editor by Tab", [&]
          { peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey)); },
          stoppedCaret },
        { "focus by code", [&]
          { first.grabKeyboardFocus(); },
          blinking },
        { "the window loses the focus", [&]
          { peer->handleFocusLoss(); },
          stoppedCaret },
        { "the window has it again", [&]
          { peer->handleFocusGain(); },
          blinking },
        { "a modal box takes it", [&]
          {
              modal = std::make_unique<juce::Component>();
              // Together with the true passed to enterModalState this makes the box take the focus
              // away from the editor.
              modal->setWantsKeyboardFocus (true);
              modal->setBounds (0, 0, 50, 50);
              content.addAndMakeVisible (*modal);
              modal->enterModalState (true); },
          stoppedCaret },
        { "the box closes and gives it back", [&]
          {
              // The modal state is ended before the box is deleted, and the focus is then given
              // back explicitly.
              modal->exitModalState (0);
              modal = nullptr;
              first.grabKeyboardFocus(); },
          blinking },
        { "a modal box that leaves the focus", [&]
          {
              modal = std::make_unique<juce::Component>();
              modal->setBounds (0, 0, 50, 50);
              content.addAndMakeVisible (*modal);
              // This box neither asks for the focus nor is given it, so the first editor keeps the
              // focus while being blocked by the box.
              modal->enterModalState (false); },
          hidden },
        { "that box closes", [&]
          {
              modal->exitModalState (0);
              // No grab here, unlike after the first box: the focus never left the editor, so the
              // caret has to come back by itself.
              modal = nullptr; },
          blinking },
        { "text typed", [&]
          { first.insertTextAtCaret ("abc"); },
          blinking },
        { "text set", [&]
          { first.setText ("a longer name"); },
          blinking },
        { "text set while another has the focus", [&]
          {
              // The focus moves away first, so the new text reaches an editor that must not start
              // its caret again.
              second.grabKeyboardFocus();
              first.setText ("n"); },
          stoppedCaret },
        { "focused again after", [&]
          { click (first); },
          blinking },
        { "the editor hidden", [&]
          { first.setVisible (false); },
          stoppedCaret },
        { "shown and focused again", [&]
          { first.setVisible (true);
            // Showing the editor again does not bring back the focus it lost by being hidden, so
            // it is grabbed anew.
            first.grabKeyboardFocus(); },
          blinking },
        { "its page hidden", [&]
          { page.setVisible (false); },
          stoppedCaret },
        { "its page shown and the editor focused", [&]
          { page.setVisible (true);
            // The grab has to follow the showing of the page, since an editor inside a hidden
            // parent cannot take the focus.
            first.grabKeyboardFocus(); },
          blinking },
        { "the editor removed", [&]
          { page.removeChildComponent (&first); },
          stoppedCaret },
        { "back and focused", [&]
          { page.addAndMakeVisible (first);
            first.grabKeyboardFocus(); },
          blinking },
        { "the window hidden", [&]
          { window.setVisible (false); },
          stoppedCaret },
    };

    for (const auto& move : moves)
    {
        SCOPED_TRACE (move.name);
        move.make();
        // Gives messages posted by the move time to arrive before the caret is judged.
        vorn::test::pumpFor (20);
        auto* caret = caretOf (first);

        switch (move.caret)
        {
            case blinking:
                // An assertion, because the position check below dereferences the caret, and
                // blinks fails when there is none.
                ASSERT_TRUE (blinks (first));
                EXPECT_TRUE (stopped (second));
                // The caret's bounds are relative to its parent inside the editor, while
                // getCaretRectangle is relative to the editor, so they are converted before the
                // left edges are compared.
                EXPECT_EQ (first.getLocalArea (caret->getParentComponent(), caret->getBounds()).getX(),
                           first.getCaretRectangle().getX())
                    << "at the editor's caret";
                break;
            case hidden:
                // From its next blink on, as the framework's caret.
                EXPECT_TRUE (vorn::test::pumpUntil ([caret]
                                                    { return ! caret->isVisible(); },
                                                    3 * FocusedCaretComponent::blinkPeriodMs));
                // Two periods without a sighting tell a caret that stays hidden from one that was
                // just in the dark phase of its blinking.
                EXPECT_FALSE (vorn::test::pumpUntil ([caret]
                                                     { return caret->isVisible(); },
                                                     2 * FocusedCaretComponent::blinkPeriodMs));
                break;
            case stoppedCaret:
                EXPECT_TRUE (stopped (first));
                break;
        }
    }

    // Same clean-up as above, plus the default look, which would otherwise point to a destroyed
    // object once the test returns.
    window.clearContentComponent();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
