// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"
#include "tests/support/AlertRecorder.h"
#include "tests/ui/UiFixture.h"
#include "ui/channels/InputChannelComponent.h"
#include "ui/teds/TEDSComponent.h"

using namespace vorn::test;

namespace
{
/** The unit that ships as the simulator's default: a template-27 data sheet on input 0. */
SimulatedUnit::Ptr loadDefaultUnit()
{
    juce::String error;
    auto file = juce::File (VORN_SOURCE_DIR).getChildFile ("simulator/units/default.xml");
    auto unit = SimulatedUnit::fromXml (file.loadFileAsString(), error);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. A
    // unit that fails to parse is therefore returned as null, and callers have to cope with it.
    EXPECT_TRUE (unit != nullptr) << error;
    return unit;
}

// The raw TEDS memory of input 0 of the default unit. If the unit or its block is missing, the
// test is marked as failed and an empty block is returned, so that the caller can run on without a
// crash.
juce::MemoryBlock defaultBlock()
{
    auto unit = loadDefaultUnit();
    auto block = unit != nullptr ? unit->getTeds (0) : std::nullopt;
    EXPECT_TRUE (block.has_value());
    return block.value_or (juce::MemoryBlock());
}

// The content that stands for an input without TEDS memory: 128 bytes, the length the program
// requests from a unit, with every bit set.
juce::MemoryBlock noDeviceBlock()
{
    juce::MemoryBlock block (128);
    block.fillWith (0xff);
    return block;
}

/** Every row of a view, depth-first: "indent|label|value cell" with "+copy" when the
    row has a copy button. */
juce::StringArray describeRows (TEDSComponent& view)
{
    juce::StringArray rows;
    // A std::function, because the lambda has to call itself through the captured name. A row is
    // added before its children, which gives the order in which the rows stand on the screen.
    std::function<void (TEDSTreeItem&)> add = [&] (TEDSTreeItem& item)
    {
        // The x position serves as the indent: 0 for a top row, 20 for its children and 40 for
        // theirs.
        auto text = juce::String (item.getX()) + "|" + item.getLabel();

        // Group rows have no readout and stop after the label. A value without a unit is shown
        // with a trailing space, so "43 " and " +copy" join to "43  +copy" with two spaces, while
        // "249.847 Hz" gets one.
        if (item.readout != nullptr)
            text << "|" << item.readout->getShownText();

        // The button has to be a child of the row as well as exist, since only then can it be
        // seen.
        if (item.copyButton != nullptr && item.copyButton->getParentComponent() == &item)
            text << " +copy";

        rows.add (text);

        for (auto* child : item.children)
            add (*child);
    };

    // The root itself is left out of the list. A view without a root gives no rows.
    if (auto& root = view.treeComponent->viewport->content.root)
        for (auto* child : root->children)
            add (*child);

    return rows;
}

/** The first row, depth-first, with this label. */
TEDSTreeItem* findRow (TEDSComponent& view, const juce::String& label)
{
    // Each child is compared before its own children are searched, so of two rows with the same
    // label the upper one is returned. The label has to match exactly.
    std::function<TEDSTreeItem*(TEDSTreeItem&)> find = [&] (TEDSTreeItem& item) -> TEDSTreeItem*
    {
        for (auto* child : item.children)
        {
            if (child->getLabel() == label)
                return child;

            if (auto* found = find (*child))
                return found;
        }

        return nullptr;
    };

    // The root's own label is never compared. The result is null both for a missing root and for
    // an unknown label, so callers check it before use.
    auto& root = view.treeComponent->viewport->content.root;
    return root != nullptr ? find (*root) : nullptr;
}

// The rows of the default unit's data sheet, with the inverse values off.
const juce::StringArray defaultRows {
    "0|Manufacturer ID|43  +copy",
    "0|Model number|4189  +copy",
    "0|Version letter|B  +copy",
    "0|Version number|1  +copy",
    "0|Serial number|123456  +copy",
    "0|Transducers",
    "20|Microphone with built-in preamplifier",
    "40|Sensitivity @ reference condition|0.0499978 V/Pa +copy",
    "40|Reference frequency|249.847 Hz +copy",
    "40|Polarization voltage|Prepolarized  +copy",
    "40|Microphone type|Free  +copy",
    "40|Microphone size|1/2\"  +copy",
    "40|Equivalent microphone volume|2e-08 m^3 +copy",
    "40|Polarity|Positive  +copy",
    "40|Calibration date|2 Mar 2026  +copy",
    "40|Calibration initials|VRN  +copy",
    "40|Calibration period|365  +copy",
    "40|Measurement location ID|0  +copy",
};

/** Finds the open call-out box, if any. */
juce::CallOutBox* findCallOutBox()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
            return box;

    return nullptr;
}

// Looks at the direct children of the box only, and returns null when none of them is a TEDS view.
TEDSComponent* viewIn (juce::CallOutBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* view = dynamic_cast<TEDSComponent*> (child))
            return view;

    return nullptr;
}

// Closes the open boxes one at a time, pumping messages until each has been deleted, so that none
// is left over for the next test.
void dismissCallOutBoxes()
{
    while (auto* box = findCallOutBox())
    {
        // dismiss() does not delete the box at once. The safe pointer turns null when the box
        // goes, where a plain pointer would be left dangling.
        juce::Component::SafePointer<juce::CallOutBox> safeBox (box);
        box->dismiss();
        pumpUntil ([safeBox]
                   { return safeBox == nullptr; });

        // A box that outlasts the wait would be found again and again, so the loop gives up on it.
        if (safeBox != nullptr)
            break;
    }
}

/** The program with the default unit, its main content built headless. */
struct TEDSButton : public UiFixture
{
    // The unit has to be in unitsToPlug before startAndRead(), and the content is made only after
    // the unit has been read, so its strips exist when a test asks for them.
    TEDSButton()
    {
        unitsToPlug.add (loadDefaultUnit());
        startAndRead();
        content = makeContent();
        content->setSize (1000, 800);
    }

    // An open box points at a button inside the content, so the boxes are closed before the
    // content is deleted.
    ~TEDSButton() override
    {
        dismissCallOutBoxes();
        content = nullptr;
    }

    // The index counts from 0 within the first input group, so micStrip (0) is "MIC1". It is not
    // checked against the number of strips. The cast to a reference throws std::bad_cast if the
    // strip is of another kind.
    InputChannelComponent& micStrip (int index)
    {
        auto& group = *content->channelsTab->content.inputGroups[0];
        return dynamic_cast<InputChannelComponent&> (*group.getStrips()[index]);
    }

    std::unique_ptr<MainContentComponent> content;
};
} // namespace

//==============================================================================
TEST_F (TEDSButton, readsTheInputsDataSheetAndShowsItPointingAtTheButton)
{
    auto& strip = micStrip (0);
    ASSERT_EQ (strip.getChannelName(), "MIC1");
    // Set before the click, because the expected rows hold the normal values and not the inverse
    // ones.
    controller().settings.tree.setProperty (ids().ShowInverseUnits, false, nullptr);
    devices[0]->clearRecords();

    // triggerClick() only posts the click, so nothing has happened yet when it returns; the box
    // appears while messages are pumped.
    strip.tedsButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([]
                            { return findCallOutBox() != nullptr; }));

    // Meters and module polls run on beside it: look at the TEDS requests only.
    std::vector<SimulatedUsbDevice::Record> tedsRequests;

    for (auto& record : devices[0]->getRecords())
        if (record.setup.getSelector() == 0x85)
            tedsRequests.push_back (record);

    // Exactly one request: the whole data sheet comes in a single transfer of 128 bytes.
    ASSERT_EQ (tedsRequests.size(), 1u);
    const auto& setup = tedsRequests[0].setup;
    EXPECT_TRUE (setup.isDeviceToHost());
    EXPECT_EQ (setup.getEntity(), 0xa1);
    EXPECT_EQ (setup.getChannel(), 0);
    EXPECT_EQ (setup.request, 0x01); // CUR
    EXPECT_EQ (setup.length, 128);

    auto& box = *findCallOutBox();
    // The box stands beside the button and need not overlap it, hence the margin of 40 pixels
    // before the two are compared.
    EXPECT_TRUE (box.getBounds().expanded (40).intersects (strip.tedsButton.getScreenBounds()));
    auto* view = viewIn (box);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getName(), "MIC1");
    EXPECT_EQ (view->getWidth(), 425);
    EXPECT_EQ (view->getHeight(), 500);
    EXPECT_EQ (describeRows (*view), defaultRows);

    // Kept next to the test program, to look at.
    const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
    auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("TEDSView.png");
    // A FileOutputStream writes on at the end of an existing file, so an image from an earlier run
    // has to go first.
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // The switch is bound to the program's setting, both ways.
    EXPECT_FALSE (view->inverseToggle.getToggleState());
    view->inverseToggle.setToggleState (true, juce::sendNotification);
    EXPECT_TRUE (static_cast<bool> (controller().settings.tree[ids().ShowInverseUnits]));
    // The way back: the setting changes, and the switch has to follow at once, without pumping.
    controller().settings.tree.setProperty (ids().ShowInverseUnits, false, nullptr);
    EXPECT_FALSE (view->inverseToggle.getToggleState());
}

TEST_F (TEDSButton, aFailedRequestShowsTheErrorAndNoView)
{
    AlertRecorder alerts; // after the Controller, whose look and feel it replaces
    auto& strip = micStrip (1);
    // Selector 0x85 is the TEDS request, the same one the test above filters for; the unit's other
    // traffic goes on as usual.
    devices[0]->failRequest (0x85);

    strip.tedsButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return alerts.numOpen() == 1; }));

    const auto& alert = alerts.alerts.back();
    EXPECT_EQ (alert.title, "Vorn Tyx Control Panel");
    // Only the start is compared, as the rest depends on the error. The number is the strip's
    // index, counted from 0, and not the one in the channel name.
    EXPECT_TRUE (alert.message.startsWith ("Error getting TEDS 1: Error ")) << alert.message;
    EXPECT_EQ (alert.buttons, juce::StringArray ("Close"));
    EXPECT_EQ (alert.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (alert.associatedComponent, strip.getTopLevelComponent());
    EXPECT_EQ (findCallOutBox(), nullptr);

    EXPECT_TRUE (alerts.click ("Close"));
}

TEST_F (TEDSButton, withoutACurrentUnitOrWhileAnotherIsStillToBeReadNothingHappens)
{
    const std::pair<const char*, std::function<void (SimulatedUsbDevice&)>> states[] = {
        { "no current unit", [this] (SimulatedUsbDevice& shown)
          {
              bus->unplug (&shown);
              ASSERT_TRUE (pumpUntil ([this]
                                      { return controller().interfaces.getCurrentDevice() == nullptr; }));
          } },
        // Its read runs on the poll thread, as in the program, and is slow.
        { "another unit picked and not read yet", [this] (SimulatedUsbDevice&)
          {
              auto other = loadDefaultUnit();
              other->setLocationId (0x22);
              other->setLatency (40);
              devices.add (bus->plug (other));
              ASSERT_TRUE (pumpUntil ([this]
                                      { return controller().interfaces.devices.size() == 2; }));
              controller().pollThread.start();
              controller().pickUnit (0x22);
          } },
    };

    for (const auto& [name, enter] : states)
    {
        SCOPED_TRACE (name);
        auto shown = devices[0];
        enter (*shown);
        ASSERT_FALSE (HasFatalFailure());
        auto& strip = micStrip (0); // the first unit's still
        AlertRecorder alerts;

        for (auto& device : devices)
            device->clearRecords();

        TEDSComponent::showForInput (controller(), 0, "MIC1", strip.tedsButton);
        pumpFor (50);

        for (auto& device : devices)
            EXPECT_EQ (device->countRequests (0x85), 0);

        EXPECT_EQ (findCallOutBox(), nullptr);

        for (const auto& alert : alerts.alerts)
            EXPECT_FALSE (alert.message.contains ("TEDS")) << alert.message;

        // The next state starts from the unit shown, read again.
        content = nullptr;
        restart();
        unitsToPlug.add (loadDefaultUnit());
        startAndRead();
        content = makeContent();
        content->setSize (1000, 800);
    }
}

//==============================================================================
TEST (TEDSView, rowsAreIndentedByDepthAndSiblingValueCellsShareOneWidth)
{
    juce::Value showInverse (false);
    TEDSComponent view ("MIC1", defaultBlock(), showInverse);

    EXPECT_TRUE (view.treeComponent->isVisible());
    EXPECT_TRUE (view.inverseToggle.isVisible());
    // In a view of 425 by 500 the tree keeps 2 pixels free on either side and ends at 460. The
    // switch is centred, (425 - 150) / 2 = 137 in whole pixels, and ends at 495, 5 above the
    // bottom edge.
    EXPECT_EQ (view.treeComponent->getBounds(), juce::Rectangle<int> (2, 50, 421, 410));
    EXPECT_EQ (view.inverseToggle.getBounds(), juce::Rectangle<int> (137, 465, 150, 30));
    EXPECT_EQ (describeRows (view), defaultRows);

    // 20-pixel rows from 8 pixels down, depth-first.
    auto* first = findRow (view, "Manufacturer ID");
    auto* microphone = findRow (view, "Microphone with built-in preamplifier");
    auto* last = findRow (view, "Measurement location ID");
    ASSERT_TRUE (first != nullptr && microphone != nullptr && last != nullptr);
    EXPECT_EQ (first->getY(), 8);
    EXPECT_EQ (first->getHeight(), 20);
    // Six rows stand above the microphone, the last of them "Transducers", which puts it at 8 +
    // 120 = 128. The last of the 18 rows has 17 above it and starts at 348.
    EXPECT_EQ (microphone->getY(), 8 + 6 * 20);
    EXPECT_EQ (last->getY(), 8 + 17 * 20);

    // Sibling value cells share the width of the widest; the copy button follows the cell.
    const juce::Font font (14.0f);
    int widest = 0;

    // Each width is rounded up before the comparison. With a widest text of 80 pixels, for
    // example, each cell would be (80 + 12) * 1.1 = 101.2, rounded to 101.
    for (auto* row : microphone->children)
        widest = juce::jmax (widest, juce::roundToInt (std::ceil (font.getStringWidthFloat (row->readout->text))));

    for (auto* row : microphone->children)
    {
        SCOPED_TRACE (row->getLabel().toStdString());
        EXPECT_EQ (row->readout->getWidth(), juce::roundToInt ((widest + 12) * 1.1));
        EXPECT_EQ (row->readout->getX(), microphone->children.getFirst()->readout->getX());
        EXPECT_EQ (row->copyButton->getX(), row->readout->getRight() + 3);
        EXPECT_EQ (row->copyButton->getWidth(), 18);
    }
}

TEST (TEDSView, anInputWithoutMemorySaysSoAndShowsNoRows)
{
    juce::Value showInverse (false);
    TEDSComponent view ("MIC2", noDeviceBlock(), showInverse);

    EXPECT_FALSE (view.treeComponent->isVisible());
    EXPECT_TRUE (view.inverseToggle.isVisible());
    // The tree keeps its type even when nothing was decoded, so an empty data sheet is a valid
    // tree without children and not an invalid one.
    EXPECT_EQ (view.tedsTree.getType(), TEDS::ids().TEDS);
    EXPECT_EQ (view.tedsTree.getNumChildren(), 0);
    EXPECT_TRUE (describeRows (view).isEmpty());

    // "TEDS device not found" is drawn in white across the middle; the rest is dark
    // apart from the orange heading and the switch.
    auto image = view.createComponentSnapshot (view.getLocalBounds());
    // Counts the pixels brighter than 0.8, a limit that the white text passes and the dark
    // background does not.
    auto whitePixelsIn = [&image] (juce::Rectangle<int> area)
    {
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt (x, y).getPerceivedBrightness() > 0.8f ? 1 : 0;

        return n;
    };

    // The first area lies around the middle of the view, (212, 250), where the text is expected.
    // The second is a band above it over the full width, which has to stay dark.
    EXPECT_GT (whitePixelsIn ({ 100, 240, 225, 20 }), 0);
    EXPECT_EQ (whitePixelsIn ({ 0, 100, 425, 100 }), 0);
}

TEST (TEDSView, theInverseSwitchTurnsEveryOpenViewAtOnce)
{
    juce::ValueTree settings ("Settings");
    settings.setProperty (ids().ShowInverseUnits, false, nullptr);
    // The last argument makes the Value report changes synchronously, so check() can run straight
    // after a change without pumping messages.
    auto bind = [&settings]
    { return settings.getPropertyAsValue (ids().ShowInverseUnits, nullptr, true); };

    TEDSComponent first ("MIC1", defaultBlock(), bind());
    TEDSComponent second ("MIC1", defaultBlock(), bind());

    // The sensitivity turns over to 1 / 0.0499978 = 20.0009 with its unit swapped. A frequency and
    // a plain number stay as they are in both states.
    struct Case
    {
        const char* row;
        const char* normal;
        const char* inverse;
    };
    const Case cases[] = {
        { "Sensitivity @ reference condition", "0.0499978 V/Pa", "20.0009 Pa/V" },
        { "Reference frequency", "249.847 Hz", "249.847 Hz" },
        { "Serial number", "123456 ", "123456 " },
    };

    auto check = [&] (bool inverse)
    {
        for (auto* view : { &first, &second })
        {
            EXPECT_EQ (view->inverseToggle.getToggleState(), inverse);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.row);
                auto* row = findRow (*view, c.row);
                // Inside a lambda this leaves only the lambda, so the test itself goes on with its
                // next step.
                ASSERT_NE (row, nullptr);
                EXPECT_EQ (row->readout->getShownText(), inverse ? c.inverse : c.normal);
            }
        }
    };

    check (false);

    first.inverseToggle.setToggleState (true, juce::sendNotification);
    EXPECT_TRUE (static_cast<bool> (settings[ids().ShowInverseUnits]));
    check (true);

    settings.setProperty (ids().ShowInverseUnits, false, nullptr);
    check (false);
}

TEST (TEDSView, copyPutsOnlyTheValueTextOnTheClipboard)
{
    // Inverse values are switched on, so the sensitivity row reads "20.0009 Pa/V". The copy is
    // still expected to give "0.0499978", the stored value without its unit.
    juce::Value showInverse (true);
    TEDSComponent view ("MIC1", defaultBlock(), showInverse);
    view.addToDesktop (0); // the pop-up menu and the clipboard want a window
    view.setVisible (true);

    // Hands the event straight to the component, so neither the real mouse nor the window's place
    // on the screen plays a part.
    auto mouseUp = [] (juce::Component& target, juce::ModifierKeys mods)
    {
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods,
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                                  juce::Time::getCurrentTime(), { 5.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false);
        target.mouseUp (e);
    };

    auto findMenu = []() -> juce::Component*
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
                return c;

        return nullptr;
    };

    // Picks "Copy" from the open menu, as the keyboard would.
    auto chooseCopy = [&findMenu]
    {
        auto* menu = findMenu();

        // False when no menu has opened, which fails the case in the loop below.
        if (menu == nullptr)
            return false;

        // The down key highlights the first item and return picks it. The menu closes later, so
        // its disappearance is waited for before the clipboard is read.
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        return pumpUntil ([&findMenu]
                          { return findMenu() == nullptr; });
    };

    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    struct Case
    {
        const char* name;
        const char* row;
        // Carries out the copy and returns whether its steps went as expected; what ended up on
        // the clipboard is compared separately.
        std::function<bool (TEDSTreeItem&)> copy;
        const char* expected; // the clipboard afterwards
    };
    const Case cases[] = {
        { "copy button", "Sensitivity @ reference condition", [] (TEDSTreeItem& row)
          {
              row.copyButton->triggerClick();
              return pumpUntil ([]
                                { return juce::SystemClipboard::getTextFromClipboard() != "before"; });
          },
          "0.0499978" },
        { "menu on the row", "Reference frequency", [&] (TEDSTreeItem& row)
          {
              mouseUp (row, right);
              return chooseCopy();
          },
          "249.847" },
        { "menu on the value cell", "Calibration date", [&] (TEDSTreeItem& row)
          {
              mouseUp (*row.readout, right);
              return chooseCopy();
          },
          "2 Mar 2026" },
        { "menu on a row without a value", "Transducers", [&] (TEDSTreeItem& row)
          {
              mouseUp (row, right);
              return chooseCopy();
          },
          "before" },
        { "left click opens no menu", "Serial number", [&] (TEDSTreeItem& row)
          {
              mouseUp (row, left);
              pumpFor (20);
              return findMenu() == nullptr;
          },
          "before" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* row = findRow (view, c.row);
        ASSERT_NE (row, nullptr);
        // Written anew for each case, so that "before" afterwards means nothing was copied, and no
        // case can pass on the text of the one before.
        juce::SystemClipboard::copyTextToClipboard ("before");

        EXPECT_TRUE (c.copy (*row));
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), c.expected);
    }

    juce::PopupMenu::dismissAllActiveMenus();
}

TEST (TEDSView, copyIconIsDrawnInTheSkinsHighlightColour)
{
    auto icon = createIconDrawable (nullptr);
    EXPECT_EQ (icon, nullptr);
    EXPECT_EQ (createIconDrawable ("not svg"), nullptr);

    // The copy button shows the icon in "ButtonHighlightColor" (0xffdddddd) while it is
    // enabled, faded while it is disabled.
    juce::Value showInverse (false);
    TEDSComponent view ("MIC1", defaultBlock(), showInverse);
    auto* row = findRow (view, "Serial number");
    ASSERT_NE (row, nullptr);
    auto& button = *row->copyButton;

    // The highest brightness in the button's picture, weighted by alpha, so that a faint pixel
    // counts as dark even if its colour is light.
    auto brightest = [&button]
    {
        auto image = button.createComponentSnapshot (button.getLocalBounds());
        float b = 0.0f;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                b = juce::jmax (b, image.getPixelAt (x, y).getPerceivedBrightness() * image.getPixelAt (x, y).getFloatAlpha());

        return b;
    };

    // 0xdd is 221 of 255, or about 0.87, so the icon's colour lies just above the limit.
    EXPECT_GT (brightest(), 0.8f);
    button.setEnabled (false);
    EXPECT_LT (brightest(), 0.3f);
}

TEST (TEDSView, navigationKeysAreTakenSoTheListDoesNotScroll)
{
    juce::Value showInverse (false);
    TEDSComponent view ("MIC1", defaultBlock(), showInverse);
    auto& content = view.treeComponent->viewport->content;
    EXPECT_TRUE (content.getWantsKeyboardFocus());

    struct Case
    {
        const char* name;
        juce::KeyPress key;
        // Whether keyPressed() returns true and so keeps the key from being passed on. The arrows,
        // home and end are taken only without a modifier key.
        bool taken;
    };
    const juce::ModifierKeys none;
    const Case cases[] = {
        { "up", juce::KeyPress (juce::KeyPress::upKey), true },
        { "down", juce::KeyPress (juce::KeyPress::downKey), true },
        { "left", juce::KeyPress (juce::KeyPress::leftKey), true },
        { "right", juce::KeyPress (juce::KeyPress::rightKey), true },
        { "home", juce::KeyPress (juce::KeyPress::homeKey), true },
        { "end", juce::KeyPress (juce::KeyPress::endKey), true },
        { "shift down", juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0), false },
        { "ctrl end", juce::KeyPress (juce::KeyPress::endKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { "alt up", juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::altModifier, 0), false },
        { "page down", juce::KeyPress (juce::KeyPress::pageDownKey), false },
        { "letter", juce::KeyPress ('c', none, 'c'), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (content.keyPressed (c.key), c.taken) << c.name;
}

TEST (TEDSView, everyCopyButtonStaysInsideANarrowView)
{
    juce::Value showInverse (false);
    TEDSComponent view ("MIC1", defaultBlock(), showInverse);

    // Narrower than the names and values need: the names give way, with a tooltip.
    view.setSize (260, TEDSComponent::defaultHeight);
    int cut = 0;
    std::function<void (TEDSTreeItem&)> check = [&] (TEDSTreeItem& row)
    {
        for (auto* child : row.children)
            check (*child);

        if (row.copyButton == nullptr)
            return;

        SCOPED_TRACE (row.getLabel().toStdString());
        const auto button = view.getLocalArea (row.copyButton.get(), row.copyButton->getLocalBounds());
        EXPECT_LE (row.copyButton->getRight(), row.getWidth());
        EXPECT_TRUE (view.getLocalBounds().contains (button)) << button.toString();
        EXPECT_EQ (row.copyButton->getX(), row.readout->getRight() + 3);

        if (row.readout->getX() < row.descriptionWidth + 10)
        {
            ++cut;
            EXPECT_EQ (row.getTooltip(), row.getLabel());
        }
        else
        {
            EXPECT_EQ (row.getTooltip(), juce::String());
        }
    };

    auto& root = view.treeComponent->viewport->content.root;
    ASSERT_NE (root, nullptr);

    for (auto* row : root->children)
        check (*row);

    EXPECT_GT (cut, 0);
}
