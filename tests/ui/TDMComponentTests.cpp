// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/RecordingWorker.h"
#include "tests/ui/UiFixture.h"
#include "ui/look/Skin.h"
#include "ui/modules/TDMComponent.h"

#include <functional>
#include <vector>

using namespace vorn::test;

namespace
{
/** Command 10 as the command layer will offer it, with its enabled state in the test's hand. */
struct UpdateCommand : public juce::ApplicationCommandTarget
{
    // Registers the command first, then makes this object the first target, so the manager both
    // asks it for the command's state and sends it the invocations.
    UpdateCommand()
    {
        manager.registerAllCommandsForTarget (this);
        manager.setFirstCommandTarget (this);
    }

    // Takes the target out while the manager still exists. The manager is a member and is
    // destroyed after this body, so it would otherwise be left pointing at an object half gone.
    ~UpdateCommand() override { manager.setFirstCommandTarget (nullptr); }

    // Null ends the chain: no further target is asked.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }

    void getAllCommands (juce::Array<juce::CommandID>& commands) override
    {
        commands.add (Commander::updateTDMSettingsCommand);
    }

    // The manager calls this whenever it needs the command's state, so the flag is read afresh
    // each time. The description passed here is what the tests expect at the start of the button's
    // tooltip.
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo& info) override
    {
        info.setInfo ("Update TDM settings", "Update the TDM module settings", "TDM", 0);
        info.setActive (enabled);
    }

    bool perform (const InvocationInfo&) override
    {
        ++performed;
        return true;
    }

    // The manager tells its listeners by an asynchronous update, so a button follows only once
    // messages have run. Callers have to pump before they look at it.
    void setEnabled (bool shouldBeEnabled)
    {
        enabled = shouldBeEnabled;
        manager.commandStatusChanged();
    }

    juce::ApplicationCommandManager manager;
    bool enabled = true;
    int performed = 0;
};

// Searches depth first and also looks below a match, so nested matches are found too. The pointers
// belong to the component tree and are good only as long as the page lives.
template <typename Type>
std::vector<Type*> findAll (juce::Component& parent)
{
    std::vector<Type*> found;

    for (auto* child : parent.getChildren())
    {
        if (auto* match = dynamic_cast<Type*> (child))
            found.push_back (match);

        auto below = findAll<Type> (*child);
        found.insert (found.end(), below.begin(), below.end());
    }

    return found;
}

// Keeps the order of the list, so comparing the result checks the order of the choices as well as
// their presence.
std::vector<int> itemIds (const juce::ComboBox& box)
{
    std::vector<int> ids;

    for (int i = 0; i < box.getNumItems(); ++i)
        ids.push_back (box.getItemId (i));

    return ids;
}

using Edit = std::function<void (juce::ValueTree control, juce::ValueTree fsync)>;

/** A value with its type, for failure messages: "int 16", "double 16.0". */
std::string describe (const juce::var& value)
{
    // Tells apart values that compare equal but are stored differently, such as 16 and 16.0. A
    // 64-bit int counts as "other", since isInt() is true for 32-bit ints only.
    const auto type = value.isInt() ? "int " : value.isBool() ? "bool "
                                           : value.isDouble() ? "double "
                                                              : "other ";
    return type + value.toString().toStdString();
}

/** A unit with an L module and a TDM module in slot 1, read with the TDM transfers on
    headless workers, and TDM pages built for it. */
struct TDMPage : public UiFixture
{
    /** Reads the unit into the session, the TDM registers included, and returns once
        that read (and any the start-up set off) has ended. */
    void start()
    {
        unitsToPlug.add (makeUnit (4, 6));
        startController();
        auto& m = model();
        // Put in place before the read below, so the transfers which that read starts run on
        // workers noted in the record that the wait looks at.
        m.makeWorker = RecordingWorker::factory (workers);
        m.pacing = { 2, 2, 10, 400 };
        session().readFromHardware();
        pumpFor (100);
        // All three conditions are needed: an empty current worker is also what the record shows
        // before the first one is made, and a finished worker alone does not show that a register
        // value has arrived.
        ASSERT_TRUE (pumpUntil ([&]
                                { return workers.made > 0 && workers.current == nullptr && m.fsyncRegister != TDMConfiguration::notLoaded; },
                                5000));
    }

    TDMConfiguration& model() { return session().tdmConfiguration; }
    // Returns a handle to the live node, so setting a property on the result edits the session's
    // settings. The node is looked up on each call, and the handle is invalid if the child is
    // missing.
    juce::ValueTree control() { return model().tdmTree.getChildWithName (ids().ControlRegister); }
    juce::ValueTree fsync() { return model().tdmTree.getChildWithName (ids().FsyncFormatRegister); }

    /** Back to the default settings, as a reset session does. */
    void resetSettings()
    {
        // Copies into the existing children instead of replacing them, so handles and listeners on
        // those nodes stay attached. copyPropertiesFrom also removes properties that the default
        // does not have.
        for (auto child : model().defaultTree)
            model().tdmTree.getChildWithName (child.getType()).copyPropertiesFrom (child, nullptr);
    }

    // Without a manager the page has no command behind its update button, which then stays
    // disabled.
    std::unique_ptr<TDMComponent> makePage (juce::ApplicationCommandManager* manager = nullptr)
    {
        auto page = std::make_unique<TDMComponent> (controller(), manager);
        page->setSize (1000, 600);
        return page;
    }

    int countSetRequests()
    {
        // Counts over the device's whole log, writes made during start-up included, so tests
        // compare the count before and after an action.
        const auto requests = describeRequests (*devices[0]);
        return (int) std::count_if (requests.begin(), requests.end(), [] (const juce::String& r)
                                    { return r.startsWith ("set "); });
    }

    RecordingWorker::Record workers;
};
} // namespace

//==============================================================================
TEST_F (TDMPage, rowsFollowTheSettings)
{
    const auto& id = ids();
    start();

    struct Case
    {
        const char* name;
        Edit edit;
        bool sink, outputShiftOn, inputShiftOn;
        std::vector<int> words;
        int word;
        bool delayInputEnabled;
        double widthMaximum;
    };

    // The greatest pulse width is half the frame: 128 of 256 bits, 64 of 128, 32 of 64. Words of
    // 24 bits are offered with the 256-bit frame only, and choosing them disables the input delay.
    const Case cases[] = {
        { "defaults", [] (juce::ValueTree, juce::ValueTree) {}, true, false, false, { 24, 32 }, 32, true, 128 },
        { "clock source", [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.CLOCK_SINK, false, nullptr); },
          false,
          false,
          false,
          { 24, 32 },
          32,
          true,
          128 },
        { "clock sink advancing its output",
          [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.OutputShiftEnabled, true, nullptr); },
          true,
          true,
          false,
          { 24, 32 },
          32,
          true,
          128 },
        { "clock source delaying its input",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // Both properties are needed, since the input shift row belongs to the clock source
              // and is hidden for a sink.
              c.setProperty (id.CLOCK_SINK, false, nullptr);
              c.setProperty (id.InputShiftEnabled, true, nullptr);
          },
          false,
          false,
          true,
          { 24, 32 },
          32,
          true,
          128 },
        { "24-bit words", [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.BitsPerWord, 24, nullptr); },
          true,
          false,
          false,
          { 24, 32 },
          24,
          false,
          128 },
        { "128 bits per frame", [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.BitsPerFrame, 128, nullptr); },
          true,
          false,
          false,
          { 32 },
          32,
          true,
          64 },
        { "64 bits per frame after 24-bit words",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // The word size is set while 24 is still on offer, then the smaller frame takes that
              // choice away. The box has to fall back to 32, and the input delay is enabled again.
              c.setProperty (id.BitsPerWord, 24, nullptr);
              c.setProperty (id.BitsPerFrame, 64, nullptr);
          },
          true,
          false,
          false,
          { 32 },
          32,
          true,
          32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The settings are shared by all cases, so each one starts by undoing the edit of the one
        // before.
        resetSettings();
        auto before = makePage(); // follows the edits
        // Runs with the first page already listening, so that page has to update itself. The
        // second page reads the tree as the edit, and any reaction of the first page, left it.
        c.edit (control(), fsync());
        auto after = makePage(); // starts from them

        for (auto* page : { before.get(), after.get() })
        {
            SCOPED_TRACE (page == before.get() ? "page built before the edit" : "page built after the edit");
            EXPECT_EQ (page->clockBox.getSelectedId(), c.sink ? TDMComponent::clockSinkId : TDMComponent::clockSourceId);
            EXPECT_EQ (page->advanceOutputToggle.isVisible(), c.sink);
            EXPECT_EQ (page->outputShiftBox.isVisible(), c.sink);
            EXPECT_EQ (page->delayFsyncAndInputToggle.isVisible(), c.sink);
            EXPECT_EQ (page->delayInputToggle.isVisible(), ! c.sink);
            EXPECT_EQ (page->inputShiftBox.isVisible(), ! c.sink);
            EXPECT_EQ (page->delayFsyncToggle.isVisible(), ! c.sink);
            // Visibility follows the clock's role, enabling follows the shift toggles. The boxes
            // are checked even when hidden: a sink advancing its output has the output box enabled
            // and the hidden input box disabled.
            EXPECT_EQ (page->outputShiftBox.isEnabled(), c.outputShiftOn);
            EXPECT_EQ (page->inputShiftBox.isEnabled(), c.inputShiftOn);
            EXPECT_EQ (itemIds (page->wordBox), c.words);
            EXPECT_EQ (page->wordBox.getSelectedId(), c.word);
            EXPECT_EQ (page->delayInputToggle.isEnabled(), c.delayInputEnabled);
            EXPECT_EQ (page->widthSlider.getMaximum(), c.widthMaximum);
            EXPECT_EQ (page->frameBox.getSelectedId(), model().getBitsPerFrame());

            // The bound toggles hear of a change on the next message.
            EXPECT_TRUE (pumpUntil ([&]
                                    { return page->advanceOutputToggle.getToggleState() == c.outputShiftOn && page->delayInputToggle.getToggleState() == c.inputShiftOn; }));
        }
    }
}

TEST_F (TDMPage, editsChangeOnlyTheTree)
{
    const auto& id = ids();
    start();

    using Action = std::function<void (TDMComponent&)>;
    // The controls' handlers run inside the action itself and not on a later message.
    const auto sync = juce::sendNotificationSync;

    struct Case
    {
        const char* name;
        Action action;
        juce::Identifier property;
        juce::var value;
    };

    // Each page starts from the defaults, which make the unit a clock sink. The rows of a clock
    // source, such as "delay input", are therefore edited while hidden and must still reach the
    // tree.
    const Case cases[] = {
        { "clock source", [&] (TDMComponent& p)
          { p.clockBox.setSelectedId (TDMComponent::clockSourceId, sync); },
          id.CLOCK_SINK,
          false },
        { "128 bits per frame", [&] (TDMComponent& p)
          { p.frameBox.setSelectedId (128, sync); },
          id.BitsPerFrame, 128 },
        { "24-bit words", [&] (TDMComponent& p)
          { p.wordBox.setSelectedId (24, sync); },
          id.BitsPerWord, 24 },
        { "invert SCLK", [&] (TDMComponent& p)
          { p.invertSclkToggle.setToggleState (true, sync); },
          id.SCLK_POL, true },
        { "advance output", [&] (TDMComponent& p)
          { p.advanceOutputToggle.setToggleState (true, sync); },
          id.OutputShiftEnabled,
          true },
        { "output shift", [&] (TDMComponent& p)
          { p.outputShiftBox.setSelectedId (3, sync); },
          id.OutputShiftBits, 3 },
        { "delay input", [&] (TDMComponent& p)
          { p.delayInputToggle.setToggleState (true, sync); },
          id.InputShiftEnabled, true },
        { "input shift", [&] (TDMComponent& p)
          { p.inputShiftBox.setSelectedId (2, sync); },
          id.InputShiftBits, 2 },
        { "delay FSYNC", [&] (TDMComponent& p)
          { p.delayFsyncToggle.setToggleState (true, sync); },
          id.OutputPhaseDelay, true },
        { "delay FSYNC and input", [&] (TDMComponent& p)
          { p.delayFsyncAndInputToggle.setToggleState (true, sync); },
          id.InputPhaseDelay, true },
        { "always set first OUT bit", [&] (TDMComponent& p)
          { p.firstOutBitToggle.setToggleState (true, sync); },
          id.DebugOutput, true },
        { "FSYNC position", [&] (TDMComponent& p)
          { p.positionSlider.setValue (7.0); },
          id.POSITION, 7 },
        { "FSYNC width", [&] (TDMComponent& p)
          { p.widthSlider.setValue (16.0); },
          id.WIDTH, 16 },
        { "logic level",
          [&] (TDMComponent& p)
          {
              auto choices = findAll<juce::ChoicePropertyComponent> (p.propertyPanel);
              // The logic level row has a single space for a name, so that is what it is found by.
              auto logic = std::find_if (choices.begin(), choices.end(), [] (auto* row)
                                         { return row->getName() == " "; });
              // A failed ASSERT leaves only this lambda. The test then goes on and compares the
              // tree as it stands.
              ASSERT_NE (logic, choices.end());
              auto boxes = findAll<juce::ComboBox> (**logic);
              ASSERT_EQ (boxes.size(), 1u);
              boxes[0]->setSelectedItemIndex (1, juce::sendNotificationSync); // "3.3 V"
          },
          id.LogicLevelToggle, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetSettings();
        auto page = makePage();
        // Lets the messages posted while the page was built run first, so that whatever they
        // change is in the snapshot and is not taken for an effect of the action.
        pumpFor (10);

        // A deep copy is needed here. A plain assignment would share the nodes and change along
        // with the edit, and the comparison would then always pass.
        const auto before = model().tdmTree.createCopy();
        const auto setRequests = countSetRequests();
        const auto cachedControl = model().controlRegister.load();
        const auto cachedFsync = model().fsyncRegister.load();

        c.action (*page);
        pumpFor (20);

        for (auto child : before)
        {
            auto now = model().tdmTree.getChildWithName (child.getType());
            // The loop below visits the old names only, so a property that the edit added would
            // show up just in this count.
            EXPECT_EQ (now.getNumProperties(), child.getNumProperties());

            for (int i = 0; i < child.getNumProperties(); ++i)
            {
                const auto name = child.getPropertyName (i);
                // Only the edited property may differ. For "FSYNC width" that is WIDTH with 16,
                // while the rest must equal the snapshot.
                const auto expected = name == c.property ? c.value : child[name];

                // Of the same type too: session files keep ints as ints.
                EXPECT_TRUE (now[name].equalsWithSameType (expected))
                    << name.toString() << " = " << describe (now[name]) << ", expected " << describe (expected);
            }
        }

        // The module is written only by the update command.
        EXPECT_EQ (countSetRequests(), setRequests);
        // The cached words stand for what the module holds, so an edit of the settings must leave
        // them alone. The difference between the two is what the update button reports.
        EXPECT_EQ (model().controlRegister.load(), cachedControl);
        EXPECT_EQ (model().fsyncRegister.load(), cachedFsync);
    }
}

TEST_F (TDMPage, followsTheRegisters)
{
    const auto& id = ids();
    start();
    // Declared before the page, so the page and its button are destroyed first, while the manager
    // they use still exists.
    UpdateCommand command;
    auto page = makePage (&command.manager);
    auto& button = page->updateButton;
    auto& m = model();

    const auto buttonColour = [&]
    { return button.findColour (juce::TextButton::buttonColourId); };
    const auto base = getSkinColour (id.MainWindow, id.ButtonBaseColor);
    const auto highlight = juce::Colour (TDMComponent::PulsingTextButton::highlightColour);

    // The enabled state arrives from the command manager on a later message, not while the page is
    // built.
    ASSERT_TRUE (pumpUntil ([&]
                            { return button.isEnabled(); }));
    EXPECT_TRUE (button.getTooltip().startsWith ("Update the TDM module settings"));

    // The read just made: the settings agree with the registers.
    EXPECT_EQ (page->firmwareLine.getText(), "Tyx-T firmware 228");
    EXPECT_FALSE (button.isPulsing());

    // The version is shown as its hex digits without leading zeros: 0x1234 as "1234" and 0x0005 as
    // "5". The value 0xffff means that no firmware is loaded.
    const struct
    {
        juce::uint16 version;
        const char* text;
    } versions[] = { { 0xffff, "Tyx-T module not loaded" }, { 0x1234, "Tyx-T firmware 1234" }, { 0x0005, "Tyx-T firmware 5" } };

    for (const auto& v : versions)
    {
        m.version = v.version;
        // The version is a plain field of the model, so the page learns of a change only by this
        // call. It updates its text at once, without a message in between.
        m.callRegisterListeners();
        EXPECT_EQ (page->firmwareLine.getText(), v.text);
    }

    // Edits that differ from the registers pulse, edits that restore them stop it.
    fsync().setProperty (id.WIDTH, 16, nullptr);
    EXPECT_TRUE (button.isPulsing());
    EXPECT_EQ (buttonColour(), highlight);
    // 32 is the width the registers were read with, so settings and registers agree again.
    fsync().setProperty (id.WIDTH, 32, nullptr);
    EXPECT_FALSE (button.isPulsing());
    EXPECT_EQ (buttonColour(), base);

    // A write (or read) that makes the registers agree stops it too.
    control().setProperty (id.SCLK_POL, true, nullptr);
    EXPECT_TRUE (button.isPulsing());
    // Works out the register word from the edited settings and stores it, as a finished write
    // would leave it. The tree does not change here, so the listeners' call is what makes the page
    // compare again.
    m.controlRegister = m.getControlRegisterValue();
    m.callRegisterListeners();
    EXPECT_FALSE (button.isPulsing());

    // The pulse alternates between the highlighted and the normal colours.
    control().setProperty (id.SCLK_POL, false, nullptr);
    // The cached register took SCLK_POL as true in the step above, so going back to false is now
    // the edit that differs.
    ASSERT_TRUE (button.isPulsing());
    // Waiting for the normal colour and then for the highlight shows both halves of the cycle. One
    // wait alone would also pass for a colour that stays put.
    EXPECT_TRUE (pumpUntil ([&]
                            { return buttonColour() == base; },
                            3000));
    EXPECT_TRUE (pumpUntil ([&]
                            { return buttonColour() == highlight; },
                            3000));

    // Disabled, a running pulse keeps its timer but shows the dimmed colours, and shows
    // again once enabled.
    command.setEnabled (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! button.isEnabled(); }));
    // Dimmed means the normal colour at an alpha of 0x80, about half, and not the highlight,
    // although the pulse is still on.
    EXPECT_EQ (buttonColour(), base.withAlpha ((juce::uint8) 0x80));
    // Gives the pulse timer time to tick while the button is disabled. A tick that brought the
    // highlight back would show in the next check.
    pumpFor (900);
    EXPECT_EQ (buttonColour(), base.withAlpha ((juce::uint8) 0x80));
    EXPECT_TRUE (button.isPulsing());
    command.setEnabled (true);
    EXPECT_TRUE (pumpUntil ([&]
                            { return button.isEnabled() && buttonColour() == highlight; },
                            3000));

    // A disabled button never starts pulsing.
    m.controlRegister = m.getControlRegisterValue();
    // Ends the pulse before the button is disabled. As the steps above show, one that is already
    // running would outlast the disabling and hide what is tested next.
    m.callRegisterListeners();
    ASSERT_FALSE (button.isPulsing());
    command.setEnabled (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! button.isEnabled(); }));
    // The settings now differ from the registers, which would start a pulse on an enabled button.
    fsync().setProperty (id.POSITION, 3, nullptr);
    EXPECT_FALSE (button.isPulsing());

    // A click runs the command and ends the pulse.
    command.setEnabled (true);
    ASSERT_TRUE (pumpUntil ([&]
                            { return button.isEnabled(); }));
    // A new value is needed. The position is already 3, and a ValueTree does not notify its
    // listeners when a property is set to the value it has.
    fsync().setProperty (id.POSITION, 4, nullptr);
    ASSERT_TRUE (button.isPulsing());
    button.triggerClick();
    // triggerClick() only posts the click, so the command runs once messages are pumped.
    EXPECT_TRUE (pumpUntil ([&]
                            { return command.performed == 1; }));
    // The command of this test only counts and writes no register, so settings and registers still
    // differ. It is the click itself that ends the pulse.
    EXPECT_FALSE (button.isPulsing());
    EXPECT_EQ (buttonColour(), base);
}

TEST_F (TDMPage, withoutCommandsUpdateStaysDisabled)
{
    start();
    auto page = makePage();

    // Differs from the width that was read, so a button with a command behind it would pulse now.
    fsync().setProperty (ids().WIDTH, 8, nullptr);
    pumpFor (20);

    EXPECT_FALSE (page->updateButton.isEnabled());
    EXPECT_FALSE (page->updateButton.isPulsing());
}

TEST_F (TDMPage, rangesAndDiagramFollowTheFrameSize)
{
    const auto& id = ids();
    start();

    struct Case
    {
        int fromFrame, position, toFrame;
        double lastPosition, widestPulse;
        // The expected widths follow 30 pixels for each bit plus a fixed 435: 64 * 30 + 435 =
        // 2355, 128 * 30 + 435 = 4275 and 256 * 30 + 435 = 8115.
        int positionAfter, diagramWidth;
    };

    // The position starts at the old frame's last bit.
    const Case cases[] = {
        { 64, 63, 256, 255, 128, 63, 8115 },
        { 256, 255, 64, 63, 32, 63, 2355 },
        { 256, 255, 128, 127, 64, 127, 4275 },
        { 128, 127, 256, 255, 128, 127, 8115 },
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String (c.fromFrame) + " to " + juce::String (c.toFrame);
        // The old frame size and position are in the tree before the page is built, so the page
        // starts out with them and the later frame change is the only thing it has to follow.
        control().setProperty (id.BitsPerFrame, c.fromFrame, nullptr);
        fsync().setProperty (id.POSITION, c.position, nullptr);
        auto page = makePage();
        pumpFor (10);

        control().setProperty (id.BitsPerFrame, c.toFrame, nullptr);
        pumpFor (10);

        EXPECT_EQ (page->positionSlider.getRange(), juce::Range<double> (0, c.lastPosition)) << name;
        EXPECT_EQ (page->widthSlider.getRange(), juce::Range<double> (1, c.widestPulse)) << name;
        // A smaller frame pulls the position in and writes it to the tree: 255 becomes 63 in a
        // frame of 64 bits. A larger one leaves it, so 63 stays 63 in a frame of 256.
        EXPECT_EQ ((int) fsync()[id.POSITION], c.positionAfter) << name;
        EXPECT_EQ (page->positionSlider.getValue(), c.positionAfter) << name;
        EXPECT_EQ (page->getDiagram().getWidth(), c.diagramWidth) << name;
    }

    // Texts of the sliders and the shift boxes.
    auto page = makePage();
    EXPECT_EQ (page->widthSlider.getTextFromValue (1.0), "1 bit");
    // The text cuts the fraction off and does not round, so 2.9 reads as 2. Only a value of 1
    // takes the singular.
    EXPECT_EQ (page->widthSlider.getTextFromValue (2.9), "2 bits");
    EXPECT_EQ (page->widthSlider.getTextFromValue (16.0), "16 bits");
    EXPECT_EQ (page->positionSlider.getTextFromValue (0.0), "Bit 0");
    // Item indexes start at 0 while the shifts start at 1 bit, so index 6 is 7 bits, the last of
    // the seven.
    EXPECT_EQ (page->outputShiftBox.getItemText (0), "1 bit");
    EXPECT_EQ (page->inputShiftBox.getItemText (6), "7 bits");
    EXPECT_EQ (page->outputShiftBox.getNumItems(), 7);
}

TEST_F (TDMPage, layoutAndPanel)
{
    start();
    auto page = makePage();
    // Replaces the height of 600 that makePage() sets. The bounds below hold for this size only.
    page->setSize (1000, 700);

    // a = 330 - 125, b = 690, c = 629
    const struct
    {
        juce::Component* component;
        // Relative to the component's parent. The position label starts at -45 because its box is
        // 250 wide and ends at 205, where the controls begin.
        juce::Rectangle<int> bounds;
    } expected[] = {
        { &page->clockBox, { 205, 20, 250, 22 } },
        { &page->advanceOutputToggle, { 205, 126, 250, 22 } },
        { &page->inputShiftBox, { 205, 151, 250, 22 } },
        { &page->firstOutBitToggle, { 205, 209, 250, 22 } },
        { &page->positionLabel, { -45, 242, 250, 22 } },
        { &page->widthSlider, { 205, 267, 250, 22 } },
        { &page->updateButton, { 690, 44, 140, 22 } },
        { &page->propertyPanel, { 629, 140, 250, 150 } },
    };

    for (const auto& e : expected)
        EXPECT_EQ (e.component->getBounds(), e.bounds) << e.component->getName();

    // The scroll bar's thickness is asked for and not written as a number, since the look and feel
    // decides it. The bar lies under the 200 pixels that the diagram needs.
    const auto viewportHeight = page->viewport.getScrollBarThickness() + 200;
    EXPECT_EQ (page->viewport.getBounds(), juce::Rectangle<int> (80, 329, 900, viewportHeight));
    // Centred in the page, (1000 - 250) / 2 = 375, and 20 pixels below the viewport.
    EXPECT_EQ (page->firmwareLine.getBounds(), juce::Rectangle<int> (375, 329 + viewportHeight + 20, 250, 22));
    // The diagram is far wider than the 900 pixels of the viewport but no higher than the space
    // above the bar, so it scrolls sideways only.
    EXPECT_TRUE (page->viewport.getHorizontalScrollBar().isVisible());
    EXPECT_FALSE (page->viewport.getVerticalScrollBar().isVisible());

    EXPECT_EQ (page->propertyPanel.getSectionNames(), juce::StringArray ({ "Clock", "Logic level" }));
    juce::StringArray rows;

    for (auto* row : findAll<juce::PropertyComponent> (page->propertyPanel))
        rows.add (row->getName());

    // Sorted so that the check does not depend on the order of the rows in the panel. The logic
    // level's blank name comes first.
    rows.sort (false);
    EXPECT_EQ (rows.joinIntoString ("|"), " |Source|Status") << "the clock rows and the logic level";
}

TEST_F (TDMPage, isTheContentOfTheTdmTab)
{
    start();
    auto content = makeContent();

    ASSERT_TRUE (tabNames (*content).contains ("TDM"));
    // The content keeps ownership of the page, so this pointer may be used only while the content
    // lives.
    auto* page = dynamic_cast<TDMComponent*> (content->tdmPage.get());
    ASSERT_NE (page, nullptr);

    // "Update" follows the program's command: enabled while the module's firmware runs.
    EXPECT_TRUE (pumpUntil ([page]
                            { return page->updateButton.isEnabled(); }));
    EXPECT_TRUE (page->updateButton.getTooltip().startsWith ("Update the TDM module settings"));
    model().version = TDMConfiguration::notLoaded;
    // The command's state and the firmware line both depend on the version, and setting the field
    // alone tells nobody.
    model().callRegisterListeners();
    EXPECT_TRUE (pumpUntil ([page]
                            { return ! page->updateButton.isEnabled(); }));
    EXPECT_EQ (page->firmwareLine.getText(), "Tyx-T module not loaded");
}

TEST_F (TDMPage, slidersSaveWholeNumbers)
{
    const auto& id = ids();
    start();
    auto page = makePage();
    pumpFor (10);

    // A slider's value is a double. Stored as it is, 7.0 would be written to the session file as
    // "7.0" and come back with another type than the setting had.
    page->positionSlider.setValue (7.0);
    page->widthSlider.setValue (16.0);
    pumpFor (20);

    EXPECT_TRUE (fsync()[id.POSITION].isInt()) << describe (fsync()[id.POSITION]);
    EXPECT_TRUE (fsync()[id.WIDTH].isInt()) << describe (fsync()[id.WIDTH]);

    juce::TemporaryFile file;
    ASSERT_TRUE (session().document->saveDocument (file.getFile()).wasOk());
    const auto saved = juce::parseXML (file.getFile());
    ASSERT_NE (saved, nullptr);
    // Each step down passes a null on, so a missing level at any depth ends in the one check
    // below, which prints the whole file.
    const auto* node = saved->getChildByName ("Modules");
    node = node != nullptr ? node->getChildByName ("TDM") : nullptr;
    node = node != nullptr ? node->getChildByName ("FsyncFormatRegister") : nullptr;
    ASSERT_NE (node, nullptr) << saved->toString();
    EXPECT_EQ (node->getStringAttribute ("POSITION"), "7");
    EXPECT_EQ (node->getStringAttribute ("WIDTH"), "16");

    // And they still follow the tree.
    fsync().setProperty (id.WIDTH, 8, nullptr);
    // The int from the tree has to find its way back into the slider's double, so the conversion
    // must work in both directions.
    EXPECT_TRUE (pumpUntil ([&]
                            { return page->widthSlider.getValue() == 8.0; }));
}

TEST_F (TDMPage, writesNothingWithoutTheSettingsChildren)
{
    start();
    // Done before the page is built, so it finds no node for either register and has nothing to
    // bind its controls to.
    model().tdmTree.removeAllChildren (nullptr);
    auto page = makePage();

    page->clockBox.setSelectedId (TDMComponent::clockSourceId, juce::sendNotificationSync);
    page->wordBox.setSelectedId (32, juce::sendNotificationSync);
    page->invertSclkToggle.setToggleState (true, juce::sendNotificationSync);
    page->widthSlider.setValue (4.0);
    pumpFor (20);

    // Neither count may grow: the page must not create the missing children, nor put the values on
    // the parent in their place.
    EXPECT_EQ (model().tdmTree.getNumChildren(), 0);
    EXPECT_EQ (model().tdmTree.getNumProperties(), 0);
}

TEST_F (TDMPage, namesTheSignalsLeftOfTheirRows)
{
    start();
    auto page = makePage();
    // Taken at a scale of 1, so a pixel of the image has the same coordinates as in the page and
    // component bounds can be used directly.
    const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
    const auto text = getSkinColour (ids().TDM, ids().LabelTextColor);

    // Looks for the exact text colour. The blended edges of letters do not match, so a name needs
    // at least one pixel that is fully covered.
    const auto hasText = [&] (juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y) == text)
                    return true;

        return false;
    };

    for (int row = 0; row < page->signalNames.size(); ++row)
    {
        SCOPED_TRACE (page->signalNames[row].toStdString());
        // Each signal has a band 40 pixels high, the first one 20 below the viewport's top: row 2
        // is searched from 100 to 140 below it, between x 20 and 60.
        EXPECT_TRUE (hasText ({ 20, page->viewport.getY() + 20 + 40 * row, 40, 40 }));
    }

    EXPECT_FALSE (hasText ({ 0, page->viewport.getY(), 20, 200 })) << "right-aligned in their box";
}
