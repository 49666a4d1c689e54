// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/HostileXml.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ScopedEnvironment.h"

#include "device/ExternalXml.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
// Saves and loads session files through the document of a running application that has simulated
// units plugged in, then compares what is left in the file, the session tree, the settings and the
// unit. start() has to run first, because document() and channelsTab() go through the session and
// the Controller that it brings up. After it, a test edits the session or writes a file by hand,
// calls the document, and checks the result against copies taken beforehand and against the
// requests the unit recorded. Each test works in a temporary folder of its own.
struct SessionFileTest : public AppFixture
{
    /** Plugs the units, builds the Controller, reads the unit, and gives the settings the display
        state that the channels tab would make for the current unit. */
    SimulatedUsbDevice& start (juce::Array<SimulatedUnit::Ptr> units)
    {
        // A fresh simulated input reports gain 0, which no unit takes: start from 1x.
        for (auto& unit : units)
            for (int i = 0; i < unit->getNumInputs(); ++i)
                unit->setMicGain (i, 1);

        // The gains are set on the units before this point, so that readFromHardware() below finds
        // 1 on the inputs. Set later, the session tree would start with 0.
        unitsToPlug = units;
        startController();
        session().readFromHardware();
        // Cleared after the read, so that a changed flag seen later comes from the test's own
        // edits and not from filling the tree.
        session().document->setChangedFlag (false);

        // Without a current unit there is no layout to derive groups from, and the settings then
        // get no channels tab from here.
        if (auto unit = controller().interfaces.getCurrentDevice())
        {
            const ChannelLayout layout (unit->modules);
            auto channelsTab = controller().settings.tree.getOrCreateChildWithName (ids().ChannelsTab, nullptr);
            ensureChannelGroupStates (channelsTab, ids().OutputGroups, ids().OutputGroup, layout.outputs);
            ensureChannelGroupStates (channelsTab, ids().InputGroups, ids().InputGroup, layout.inputs);
        }

        // Done last, so the requests made by starting and reading are not counted as the test's.
        // The returned reference belongs to devices, so a test that clears that array must call
        // start() again for a new one. At least one unit has to be passed.
        devices[0]->clearRecords();
        return *devices[0];
    }

    // Dereferences the session's document, so it can be used only once start() has created one.
    Session::Document& document() { return *session().document; }

    juce::File fileNamed (const juce::String& name) { return folder.getFile().getChildFile (name); }

    // The result shares its node with the settings: setting a property through it changes the
    // settings themselves. If the tab is not there, the tree is invalid instead of being created.
    juce::ValueTree channelsTab() { return controller().settings.tree.getChildWithName (ids().ChannelsTab); }

    // TemporaryFile only picks an unused path. SetUp() makes a folder at it, and TearDown()
    // deletes that folder with its contents, which a plain file delete would not do.
    juce::TemporaryFile folder;

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};
} // namespace

TEST_F (SessionFileTest, savedFileIsTheTreeAsXmlWithTheDisplayStateLast)
{
    start ({ makeUnit (ModuleType::hModule, ModuleType::none) });
    session().setHeadphoneSelect (0, 2);
    // The groups start expanded, so one is collapsed here to make the saved display state differ
    // from the default: it becomes Expanded="0" in the text below while the input groups keep "1".
    channelsTab().getChildWithName (ids().OutputGroups).getChild (0).setProperty (ids().Expanded, false, nullptr);

    const auto file = fileNamed ("Bench.Tyx-H1");
    // Taken after the edits and before the save, so a save that added its UserInterface part to
    // the live tree instead of a copy would show in the comparison at the end.
    const auto treeBefore = session().tree.toXmlString();
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    // The framework's own layout of a value tree: declaration, CR LF, two blanks a level.
    const auto limit = session().getOutputTree (0)[ids().OutputLimitVolts].toString();
    // The whole text is compared, so a change in attribute order, spacing or line ends fails too.
    // The edits above can be found in it: headphone select 2 gives HeadphoneImpedanceSelect="2",
    // and the start gain of 1 gives MicGain="1" on the first two inputs. The other two inputs
    // carry no attributes. The output limit is read from output 0 of the tree and expected on both
    // outputs.
    const juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "\r\n"
                                  "<VornTyxSession TyxModel=\"Tyx-H1\" ClockSource=\"1\">\r\n"
                                  "  <Inputs>\r\n"
                                  "    <Input ConstantCurrent=\"0\" MicGain=\"1\"/>\r\n"
                                  "    <Input ConstantCurrent=\"0\" MicGain=\"1\"/>\r\n"
                                  "    <Input/>\r\n"
                                  "    <Input/>\r\n"
                                  "  </Inputs>\r\n"
                                  "  <Outputs>\r\n"
                                  "    <Output OutputLimitVolts=\"" +
                                  limit + "\"/>\r\n"
                                          "    <Output OutputLimitVolts=\"" +
                                  limit + "\"/>\r\n"
                                          "  </Outputs>\r\n"
                                          "  <Modules>\r\n"
                                          "    <HeadphoneModule HeadphoneImpedanceSelect=\"2\"/>\r\n"
                                          "  </Modules>\r\n"
                                          "  <UserInterface>\r\n"
                                          "    <ChannelsTab>\r\n"
                                          "      <OutputGroups>\r\n"
                                          "        <OutputGroup Expanded=\"0\" MeterMode=\"0\"/>\r\n"
                                          "      </OutputGroups>\r\n"
                                          "      <InputGroups>\r\n"
                                          "        <InputGroup Expanded=\"1\" MeterMode=\"0\"/>\r\n"
                                          "        <InputGroup Expanded=\"1\" MeterMode=\"0\"/>\r\n"
                                          "        <InputGroup Expanded=\"1\" MeterMode=\"0\" Units=\"3\"/>\r\n"
                                          "      </InputGroups>\r\n"
                                          "    </ChannelsTab>\r\n"
                                          "  </UserInterface>\r\n"
                                          "</VornTyxSession>\r\n";

    const auto written = file.loadFileAsString();
    // Parsed and checked for null before the text comparison, because the checks further down
    // dereference it.
    auto xml = juce::parseXML (written);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (written, expected);

    // Everything after the session tree is a copy of the settings' "ChannelsTab".
    auto* ui = xml->getChildByName ("UserInterface");
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1), ui);
    // Compares type, properties and children of the two trees, so it holds whatever the text looks
    // like. The first element inside UserInterface has to be the ChannelsTab itself.
    EXPECT_TRUE (juce::ValueTree::fromXml (*ui->getFirstChildElement()).isEquivalentTo (channelsTab()));

    // Saving changes neither the tree nor the changed flag.
    EXPECT_EQ (session().tree.toXmlString(), treeBefore);
    // setHeadphoneSelect() raised the flag after start() had cleared it. saveDocument() is only
    // the writing step; in the framework it is the surrounding save call that clears the flag once
    // writing has succeeded.
    EXPECT_TRUE (document().hasChangedSinceSaved());
}

TEST_F (SessionFileTest, saveWithoutChannelsTabStillEndsWithAnEmptyUserInterface)
{
    start ({ makeUnit (ModuleType::mModule, ModuleType::none) });
    // With the tab gone from the settings there is nothing to copy, yet the file still has to end
    // with the element, written as an empty one.
    controller().settings.tree.removeChild (channelsTab(), nullptr);

    const auto file = fileNamed ("Plain.Tyx-M1");
    ASSERT_TRUE (document().saveDocument (file).wasOk());
    EXPECT_TRUE (file.loadFileAsString().endsWith ("  <UserInterface/>\r\n</VornTyxSession>\r\n"));
}

TEST_F (SessionFileTest, roundTripAppliesTheFileAndRestoresTheDisplayState)
{
    // The pointer is kept so that the values can be read from the unit itself after the load, not
    // only from the session tree.
    auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
    auto& device = start ({ unit });

    session().setMicGain (1, 100);
    session().setConstantCurrent (2, true);
    // This handle stays tied to the same node in the settings through the save, the change and the
    // load.
    auto outputGroup = channelsTab().getChildWithName (ids().OutputGroups).getChild (0);
    outputGroup.setProperty (ids().Expanded, false, nullptr);

    const auto file = fileNamed ("Bench.Tyx-A1");
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    // Something else on the unit and on the screen, then the file again.
    session().reset();
    // Both halves are moved away from what was saved, the session by reset() and the screen by
    // this line. The gain check below makes sure that the reset took effect; otherwise the load
    // could do nothing and still pass.
    outputGroup.setProperty (ids().Expanded, true, nullptr);
    ASSERT_EQ ((int) session().getInputTree (1)[ids().MicGain], 1);
    // Drops the requests caused by reset(), so that the count after the load proves that the load
    // itself wrote to the unit.
    device.clearRecords();

    EXPECT_TRUE (document().loadFrom (file, false).wasOk());

    EXPECT_EQ ((int) session().getInputTree (1)[ids().MicGain], 100);
    EXPECT_TRUE ((bool) session().getInputTree (2)[ids().ConstantCurrent]);
    EXPECT_EQ (unit->getMicGain (1), 100);
    EXPECT_EQ (unit->getConstantCurrent (2), 1);
    // Read through the handle taken before the save. Loading therefore has to update the existing
    // node: if it put a new ChannelsTab in its place, this handle would still say true.
    EXPECT_FALSE ((bool) outputGroup[ids().Expanded]);
    // The display part of the file goes to the settings and must not stay in the session tree,
    // which holds only what describes the unit.
    EXPECT_FALSE (session().tree.getChildWithName (ids().UserInterface).isValid());
    EXPECT_GT (device.getRecords().size(), 0u);

    // The file is now the document's: its title, unchanged, remembered for the model.
    EXPECT_EQ (document().getDocumentTitle(), "Bench");
    EXPECT_FALSE (document().hasChangedSinceSaved());
    EXPECT_EQ (document().getLastDocumentOpened(), file);
    // The path is stored under a key made from the model name, so a session remembered for one
    // model does not replace that of another.
    EXPECT_EQ (controller().settings.tree[getLastSessionFileKey ("Tyx-A1")].toString(), file.getFullPathName());
}

TEST_F (SessionFileTest, fileWithoutUserInterfaceLeavesTheDisplayState)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    const auto before = channelsTab().createCopy();

    // The session tree has no UserInterface child, so its plain XML is a file without display
    // state. A copy is edited, which leaves the live gain at 1 until the load sets it to 10.
    auto loaded = session().tree.createCopy();
    loaded.getChildWithName (ids().Inputs).getChild (0).setProperty (ids().MicGain, "10", nullptr);
    const auto file = fileNamed ("NoUi.Tyx-A1");
    ASSERT_TRUE (file.replaceWithText (loaded.toXmlString()));

    EXPECT_TRUE (document().loadDocument (file).wasOk());
    EXPECT_EQ ((int) session().getInputTree (0)[ids().MicGain], 10);
    EXPECT_TRUE (channelsTab().isEquivalentTo (before));
}

TEST_F (SessionFileTest, refusedFilesApplyNothingAndChangeNothing)
{
    struct Case
    {
        const char* name;
        // The null pointer and the empty string are different cases: the first leaves the path
        // without a file, the second creates a file of zero bytes.
        const char* content; // nullptr: no file at all
        const char* error;
    };

    // The refusals come in three stages: the text has to parse as a whole, the root has to be
    // VornTyxSession, and TyxModel has to match the current unit. A missing model counts as a
    // different one. The entity case has an otherwise complete document: if the unknown entity
    // were simply dropped, "1&unknown;0" would read as 10, which is a gain the unit takes.
    const Case cases[] = {
        { "missing file", nullptr, "Invalid file format" },
        { "empty file", "", "Invalid file format" },
        { "not XML", "MicGain=100", "Invalid file format" },
        { "cut off", "<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"2\"><Inputs><Input MicGain=\"10\"/>", "Invalid file format" },
        { "whole, but with an unknown entity",
          "<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"2\"><Inputs><Input MicGain=\"1&unknown;0\"/></Inputs></VornTyxSession>",
          "Invalid file format" },
        { "another root", "<Settings TyxModel=\"Tyx-A1\" ClockSource=\"1\"/>", "Invalid file format" },
        { "another model", "<VornTyxSession TyxModel=\"Tyx-A2\" ClockSource=\"2\"><UserInterface/></VornTyxSession>",
          "This session is for a different Tyx type." },
        { "no model", "<VornTyxSession ClockSource=\"2\"/>", "This session is for a different Tyx type." },
    };

    auto& device = start ({ makeUnit (ModuleType::aModule, ModuleType::none) });

    const auto file = fileNamed ("Earlier.Tyx-A1");
    ASSERT_TRUE (document().saveDocument (file).wasOk());
    // saveDocument() only writes the file; loadFrom() is what makes it the document's own. The
    // gain change that follows then leaves unsaved changes. Both facts are needed for the last
    // checks, where a failed load has to keep the file and the flag.
    ASSERT_TRUE (document().loadFrom (file, false).wasOk());
    session().setMicGain (0, 10);
    // Cleared once and not again inside the loop, so the count of 0 covers the cases up to and
    // including the current one.
    device.clearRecords();

    for (const auto& c : cases)
    {
        const auto treeBefore = session().tree.toXmlString();
        const auto displayBefore = channelsTab().toXmlString();
        const auto candidate = fileNamed (juce::String ("Candidate ") + c.name + ".Tyx-A1");

        if (c.content != nullptr)
        {
            ASSERT_TRUE (candidate.replaceWithText (c.content)) << c.name;
        }

        // Has to exist before the load to catch its line, and lives for one pass only, so a
        // message from an earlier case cannot satisfy the check.
        vorn::test::LogCapture log;
        // Called directly, so the error is the document's own and the framework's handling of the
        // current file stays out of it until the end of the test.
        const auto result = document().loadDocument (candidate);

        EXPECT_EQ (result.getErrorMessage(), c.error) << c.name;
        EXPECT_TRUE (log.getLines().contains (c.error)) << c.name;
        EXPECT_EQ (device.getRecords().size(), 0u) << c.name;
        EXPECT_EQ (session().tree.toXmlString(), treeBefore) << c.name;
        EXPECT_EQ (channelsTab().toXmlString(), displayBefore) << c.name;
    }

    // Through the framework the document keeps its file and its changes.
    const auto other = fileNamed ("Other.Tyx-A1");
    ASSERT_TRUE (other.replaceWithText ("<VornTyxSession TyxModel=\"Tyx-A2\" ClockSource=\"2\"/>"));
    // loadFrom() takes the new file as the document's before loading and has to put the earlier
    // one back on failure. The file is for model Tyx-A2, so it is refused at the model check.
    EXPECT_TRUE (document().loadFrom (other, false).failed());
    EXPECT_EQ (document().getFile(), file);
    EXPECT_TRUE (document().hasChangedSinceSaved());
}

TEST_F (SessionFileTest, valuesThatCannotBeAppliedAreSkippedAndNamedInOneWarning)
{
    struct Case
    {
        const char* name;
        const char* content;
        // An empty list means that the file as a whole was not applied, as with a bad clock
        // source. The loop then skips the checks of single values.
        juce::StringArray requests;
        juce::String warning;
    };

    // The request list mirrors what was accepted. Input 2 yields only 82/2, because its gain
    // "10.0" is taken as 10 while "yes" is refused for its constant current. Inputs 0, 1 and 3
    // yield only an 83 request, because there the gain is the refused value. In the second case
    // 4294967297 is 2^32 + 1, which would become 1 if it were cut to 32 bits, so the range has to
    // be checked before the conversion.
    const Case cases[] = {
        { "channel values",
          "<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"2\"><Inputs>"
          "<Input ConstantCurrent=\"1\" MicGain=\"5\"/>"
          "<Input ConstantCurrent=\"0\" MicGain=\"99999999999\"/>"
          "<Input ConstantCurrent=\"yes\" MicGain=\"10.0\"/>"
          "<Input ConstantCurrent=\"0\" MicGain=\"-1\"/>"
          "</Inputs><Outputs><Output OutputLimitVolts=\"inf\"/><Output OutputLimitVolts=\"NaN\"/></Outputs>"
          "<Modules><AnalogModule/></Modules></VornTyxSession>",
          // The clock goes twice: applied, then once more as the tree's listener sees it change.
          { "set 8b/0", "set 8b/0", "set 83/0", "set 83/1", "set 82/2", "set 83/3", "set 84/0", "set 90/0", "set 84/1" },
          "Invalid file format - values not applied: input 0 MicGain=\"5\", input 1 MicGain=\"99999999999\", "
          "input 2 ConstantCurrent=\"yes\", input 3 MicGain=\"-1\", output 1 OutputLimitVolts=\"NaN\"" },
        { "a clock source beyond the int range",
          "<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"4294967297\"><Inputs><Input MicGain=\"10\"/></Inputs></VornTyxSession>",
          {},
          "Invalid file format - unsupported clock source" },
        { "a clock source that is no whole number",
          "<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"2.5\"/>",
          {},
          "Invalid file format - unsupported clock source" },
    };

    for (const auto& c : cases)
    {
        // Every case gets a new Controller and a new unit, so that values applied by one case
        // cannot hide a failure in the next. The Controller goes first, ahead of the devices it
        // works with.
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        // Created before the unit is started and kept until the end of the pass, so that exactly
        // one alert for the whole case can be demanded.
        vorn::test::AlertRecorder alerts;
        auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
        auto& device = start ({ unit });
        // Set on the unit directly, after the session has read it, so the tree knows nothing of
        // 1234. The NaN limit in the file must leave both sides alone: the tree keeps its earlier
        // value and the unit keeps 1234.
        unit->setOutputLimit (1, 1234);
        const auto limitsBefore = session().tree.getChildWithName (ids().Outputs).createCopy();

        const auto file = fileNamed (juce::String (c.name) + ".Tyx-A1");
        ASSERT_TRUE (file.replaceWithText (c.content)) << c.name;
        // Refused values do not make the load fail. The result is ok, and the warning is the only
        // sign of what was left out.
        EXPECT_TRUE (document().loadDocument (file).wasOk()) << c.name;
        // Lets the message loop run before counting, so that requests and alerts that come through
        // it are included.
        vorn::test::pumpFor (50);

        EXPECT_EQ (describeRequests (device), c.requests) << c.name << ": " << describeRequests (device).joinIntoString (", ");
        ASSERT_EQ (alerts.alerts.size(), 1u) << c.name;
        EXPECT_EQ (alerts.alerts[0].message, c.warning) << c.name;

        if (c.requests.isEmpty())
            continue;

        // Refused values are not kept; an infinite limit is the full scale, in the tree as on the wire.
        const auto inputs = session().tree.getChildWithName (ids().Inputs);
        const auto outputs = session().tree.getChildWithName (ids().Outputs);
        // Refusal works value by value here: input 0 keeps its gain of 1 because "5" is not
        // accepted, but takes the constant current from the same element.
        EXPECT_EQ ((int) inputs.getChild (0)[ids().MicGain], 1);
        EXPECT_TRUE ((bool) inputs.getChild (0)[ids().ConstantCurrent]);
        EXPECT_EQ ((int) inputs.getChild (2)[ids().MicGain], 10);
        EXPECT_FALSE ((bool) inputs.getChild (2)[ids().ConstantCurrent]);
        // "inf" is accepted and stored as the finite limit 13.5, which corresponds to 0x7FFFFF on
        // the unit below. The tree must not keep an infinity, since it would otherwise be saved
        // again.
        EXPECT_EQ ((double) outputs.getChild (0)[ids().OutputLimitVolts], 13.5);
        EXPECT_EQ (outputs.getChild (1)[ids().OutputLimitVolts], limitsBefore.getChild (1)[ids().OutputLimitVolts]);
        EXPECT_EQ (unit->getOutputLimit (0), 0x7FFFFF);
        EXPECT_EQ (unit->getOutputLimit (1), 1234);
        EXPECT_EQ (unit->getMicGain (0), 1);
    }
}

// Unlike the channel values, a module's settings are taken together or not at all: one refused
// field is enough to keep the good ones in the same block from being applied.
TEST_F (SessionFileTest, aModuleWithARefusedSettingIsLeftAsItIs)
{
    struct Case
    {
        const char* name;
        const char* tdm;
        juce::StringArray refused;
    };

    // Fills one value into all 14 attributes. Only the placeholders contain a capital V, and
    // replace() is case-sensitive by default, so a name such as LogicLevelToggle stays intact. A
    // new attribute with a capital V in its name would break this.
    const auto everyField = [] (const char* v)
    {
        return juce::String ("<TDM><ControlRegister CLOCK_SINK=\"V\" OutputShiftEnabled=\"V\" InputShiftEnabled=\"V\" OutputShiftBits=\"V\" "
                             "InputShiftBits=\"V\" OutputPhaseDelay=\"V\" InputPhaseDelay=\"V\" SCLK_POL=\"V\" BitsPerFrame=\"V\" "
                             "BitsPerWord=\"V\" DebugOutput=\"V\" LogicLevelToggle=\"V\"/><FsyncFormatRegister WIDTH=\"V\" POSITION=\"V\"/></TDM>")
            .replace ("V", v);
    };

    // The order matters twice: the warning is compared as one string and names the fields in this
    // sequence, and WIDTH and POSITION have to stay last for the removeRange() below.
    const juce::StringArray fields { "CLOCK_SINK", "OutputShiftEnabled", "InputShiftEnabled", "OutputShiftBits", "InputShiftBits",
                                     "OutputPhaseDelay", "InputPhaseDelay", "SCLK_POL", "BitsPerFrame", "BitsPerWord", "DebugOutput",
                                     "LogicLevelToggle", "WIDTH", "POSITION" };
    const auto allRefused = [&fields] (const char* v)
    {
        juce::StringArray texts;

        for (auto& field : fields)
            texts.add ("TDM " + field + "=\"" + v + "\"");

        return texts;
    };

    // Kept in named variables because Case stores bare character pointers. Calling toRawUTF8() on
    // a temporary would leave the table pointing at freed text.
    const auto max = everyField ("2147483647"), min = everyField ("-2147483648"), huge = everyField ("1e308");

    // A whole POSITION or WIDTH past the frame is limited to it, not refused.
    auto pastTheFrame = allRefused ("2147483647");
    // Drops the last two of the 14 entries, WIDTH and POSITION, which leaves 12. At the int
    // minimum and for 1e308 these two are refused like the rest, so the full list applies there.
    pastTheFrame.removeRange (pastTheFrame.size() - 2, 2);

    // Several cases hold a usable BitsPerFrame="64" next to the bad field, and even that must not
    // be applied. The notation counts as well as the value: "1e1" and " 10" both stand for ten and
    // are still refused as whole numbers.
    const Case cases[] = {
        { "every field at the int maximum", max.toRawUTF8(), pastTheFrame },
        { "every field at the int minimum", min.toRawUTF8(), allRefused ("-2147483648") },
        { "every field 1e308", huge.toRawUTF8(), allRefused ("1e308") },
        { "a negative position and a width of 0",
          "<TDM><ControlRegister BitsPerFrame=\"64\"/><FsyncFormatRegister WIDTH=\"0\" POSITION=\"-1\"/></TDM>",
          { "TDM WIDTH=\"0\"", "TDM POSITION=\"-1\"" } },
        { "a position with blanks and a width with an exponent",
          "<TDM><ControlRegister BitsPerFrame=\"64\"/><FsyncFormatRegister WIDTH=\"1e1\" POSITION=\" 10\"/></TDM>",
          { "TDM WIDTH=\"1e1\"", "TDM POSITION=\" 10\"" } },
        { "a shift of 8 bits and a word of 16 bits",
          "<TDM><ControlRegister OutputShiftBits=\"8\" BitsPerWord=\"16\"/><FsyncFormatRegister/></TDM>",
          { "TDM OutputShiftBits=\"8\"", "TDM BitsPerWord=\"16\"" } },
    };

    for (const auto& c : cases)
    {
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        vorn::test::AlertRecorder alerts;
        auto& device = start ({ makeUnit (ModuleType::lModule, ModuleType::tModuleV2) });
        auto& tdm = session().tdmConfiguration;
        tdm.pacing = { 0, 0, 0, 0 };
        // Waits until no modal component is open. Only then are the records cleared and the
        // settings copied, so that work left over from starting is not taken for an effect of the
        // load.
        vorn::test::pumpUntil ([]
                               { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                               10000);
        device.clearRecords();
        const auto settingsBefore = tdm.tdmTree.toXmlString();

        // Under the root as under "Modules": neither is loaded.
        const auto text = "<VornTyxSession TyxModel=\"" + session().tree[ids().TyxModel].toString() + "\" ClockSource=\"1\">" + c.tdm + "<Modules>" + c.tdm + "</Modules></VornTyxSession>";
        // The name does not end in the model here, and the file still loads: the model is decided
        // by the TyxModel attribute in the text.
        const auto file = fileNamed (juce::String (c.name) + ".session");
        ASSERT_TRUE (file.replaceWithText (text)) << c.name;
        EXPECT_TRUE (document().loadDocument (file).wasOk()) << c.name;
        vorn::test::pumpFor (50);

        // The same block stands in the file twice, so its refusals are named twice in the same
        // order. The case with WIDTH="0" and POSITION="-1" therefore gives four entries.
        auto expected = c.refused;
        expected.addArray (c.refused);
        EXPECT_EQ (session().userMessage.toString(), "Invalid file format - values not applied: " + expected.joinIntoString (", ")) << c.name;
        EXPECT_EQ (tdm.tdmTree.toXmlString(), settingsBefore) << c.name;
        // Only the clock source is sent and nothing for the module. It appears once, where a file
        // with ClockSource="2" gives it twice, because a value that stays the same in the tree
        // does not notify the listener.
        EXPECT_EQ (describeRequests (device), juce::StringArray ("set 8b/0")) << c.name << ": " << describeRequests (device).joinIntoString (", ");
    }
}

TEST_F (SessionFileTest, anOldFileWithThePulsePastItsFrameIsAppliedWhole)
{
    // Earlier builds saved what the page held, a position of 200 in a frame of 64 bits
    // among it; the module's encoder limits both fields to the frame.
    vorn::test::AlertRecorder alerts;
    auto unit = makeUnit (ModuleType::lModule, ModuleType::tModuleV2);
    start ({ unit });
    auto& tdm = session().tdmConfiguration;
    tdm.pacing = { 0, 0, 0, 0 };
    vorn::test::pumpUntil ([]
                           { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                           10000);

    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VornTyxSession TyxModel=\"" + session().tree[ids().TyxModel].toString() + "\" ClockSource=\"1\">"
                                                                                                                                                "<Modules><AnalogModule/><TDM><ControlRegister CLOCK_SINK=\"1\" OutputShiftEnabled=\"0\" InputShiftEnabled=\"0\" "
                                                                                                                                                "OutputShiftBits=\"1\" InputShiftBits=\"1\" OutputPhaseDelay=\"0\" InputPhaseDelay=\"0\" SCLK_POL=\"1\" "
                                                                                                                                                "BitsPerFrame=\"64\" BitsPerWord=\"32\" DebugOutput=\"0\" LogicLevelToggle=\"1\"/>"
                                                                                                                                                "<FsyncFormatRegister WIDTH=\"40\" POSITION=\"200\"/></TDM></Modules></VornTyxSession>\r\n";
    const auto file = fileNamed ("Old.session");
    ASSERT_TRUE (file.replaceWithText (text));
    ASSERT_TRUE (document().loadDocument (file).wasOk());

    const auto control = tdm.tdmTree.getChildWithName (ids().ControlRegister);
    const auto fsync = tdm.tdmTree.getChildWithName (ids().FsyncFormatRegister);
    // The position of 200 becomes 63, the last bit of a 64-bit frame counted from 0, and the width
    // of 40 becomes 32.
    EXPECT_EQ ((int) fsync[ids().POSITION], 63);
    EXPECT_EQ ((int) fsync[ids().WIDTH], 32);
    EXPECT_EQ ((int) control[ids().BitsPerFrame], 64);
    EXPECT_TRUE ((bool) control[ids().SCLK_POL]);
    EXPECT_TRUE ((bool) control[ids().LogicLevelToggle]);
    // Limiting these two fields is done silently: they are not named as values that were not
    // applied, and the rest of the module's settings go in with them.
    EXPECT_EQ (session().userMessage.toString(), juce::String());

    // And the module gets the registers that say so.
    const auto fsyncWord = (juce::uint16) ((32 << 8) | 63);
    // The registers reach the module while the message loop runs, so the test pumps until this one
    // holds the expected word. The control register below is read without waiting and thus relies
    // on being written by then.
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return unit->getModuleRegister (1, 0x02) == fsyncWord; },
                                        10000))
        << std::hex << unit->getModuleRegister (1, 0x02);
    EXPECT_EQ (unit->getModuleRegister (1, 0x01), tdm.getControlRegisterValue());
    // The mask picks bits 15, 5, 3 and 2 and ignores the others. The expected 0x8024 has bits 15,
    // 5 and 2 set and bit 3 clear.
    EXPECT_EQ (tdm.getControlRegisterValue() & 0x802c, 0x8024) << "64-bit frame, SCLK_POL, LogicLevelToggle";
}

TEST_F (SessionFileTest, savesKeepTheFileWhatItIs)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    const auto file = fileNamed ("Private.Tyx-A1");
    const auto path = file.getFullPathName();
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    // A private file stays private.
    ASSERT_EQ (::chmod (path.toRawUTF8(), 0600), 0);
    // Changes the content, so that the second save can be seen to have written: the file has to
    // show the gain of 10 and still have its mode of 0600.
    session().setMicGain (0, 10);
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    struct stat st;
    ASSERT_EQ (::stat (path.toRawUTF8(), &st), 0);
    // 07777 keeps the permission bits and removes the file type that st_mode also contains.
    EXPECT_EQ (st.st_mode & 07777, 0600u);
    EXPECT_TRUE (file.loadFileAsString().contains ("MicGain=\"10\""));

    // A link stays a link; what it points at gets the session.
    const auto elsewhere = fileNamed ("sessions").getChildFile ("Target.Tyx-A1");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());
    // The file moves away with its mode and a link takes its old path. The next save goes to the
    // link's path, so the save has to follow the link instead of replacing it with a plain file.
    ASSERT_TRUE (file.moveFileTo (elsewhere));
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), path.toRawUTF8()), 0);
    session().setMicGain (0, 100);
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    EXPECT_TRUE (file.isSymbolicLink());
    EXPECT_EQ (file.getLinkedTarget(), elsewhere);
    EXPECT_TRUE (elsewhere.loadFileAsString().contains ("MicGain=\"100\""));
    ASSERT_EQ (::stat (elsewhere.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0600u);

    // Nothing is left beside them.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 2);
    EXPECT_EQ (elsewhere.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SessionFileTest, hostileFilesAreRefusedAtOnce)
{
    auto& device = start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    // The start tag is passed on without its closing bracket, so the generated texts have to
    // complete it themselves.
    const auto open = "<VornTyxSession TyxModel=\"" + session().tree[ids().TyxModel].toString() + "\" ClockSource=\"1\"";
    int index = 0;

    for (const auto& c : vorn::test::makeHostileXml (open, "</VornTyxSession>"))
    {
        const auto treeBefore = session().tree.toXmlString();
        const auto candidate = fileNamed ("Hostile " + juce::String (++index) + ".Tyx-A1");
        ASSERT_TRUE (candidate.replaceWithText (c.text)) << c.name;
        // Cleared in each pass because some of the texts are accepted and may send requests, which
        // would otherwise spoil the count of a later refused one.
        device.clearRecords();

        // Result has no public default constructor, so it starts as ok and is overwritten inside
        // the timed lambda.
        juce::Result result = juce::Result::ok();
        const auto seconds = vorn::test::secondsFor ([&]
                                                     { result = document().loadDocument (candidate); });
        // The time limit applies to accepted texts as well as refused ones; what differs below is
        // only the result that is demanded.
        EXPECT_LT (seconds, vorn::test::hostileReadBoundSeconds) << c.name;

        if (c.refused)
        {
            EXPECT_EQ (result.getErrorMessage(), "Invalid file format") << c.name;
            EXPECT_EQ (device.getRecords().size(), 0u) << c.name;
            EXPECT_EQ (session().tree.toXmlString(), treeBefore) << c.name;
        }
        else
        {
            EXPECT_TRUE (result.wasOk()) << c.name;
        }
    }
}

TEST_F (SessionFileTest, filesOfEveryKindOpenOnlyAsSessions)
{
    auto& device = start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    const auto candidate = fileNamed ("Offered.Tyx-A1");

    for (const auto& c : vorn::test::makeFilesOfEveryKind (vorn::test::sessionFileText))
    {
        // Adds the case's name to the failures reported until the end of the pass, including those
        // from checks without a message of their own.
        SCOPED_TRACE (c.name);
        // The same path is reused for every kind, so only the content, not the name, can decide
        // whether it opens.
        ASSERT_TRUE (c.writeTo (candidate));
        const auto treeBefore = session().tree.toXmlString();
        device.clearRecords();

        const auto result = document().loadDocument (candidate);

        if (c.refused)
        {
            EXPECT_EQ (result.getErrorMessage(), "Invalid file format");
            EXPECT_EQ (device.getRecords().size(), 0u);
            EXPECT_EQ (session().tree.toXmlString(), treeBefore);
        }
        else
        {
            EXPECT_TRUE (result.wasOk());
            EXPECT_EQ (session().tree[ids().ClockSource].toString(), "2");
        }

        EXPECT_TRUE (c.isIn (candidate));
        // Puts the clock source back to 1. Otherwise a later accepted file would find the 2 of an
        // earlier one already in the tree, and the check above would pass without the load having
        // applied anything.
        session().tree.setProperty (ids().ClockSource, 1, nullptr);
    }
}

TEST_F (SessionFileTest, filesThatCannotBeSessionsAreRefusedAtOnce)
{
    // Each would block the message thread, fill the memory or overflow the parser's
    // stack if it were read as it stands.
    struct Case
    {
        const char* name;
        // Creates the candidate at the given path and returns whether that worked, so a failed
        // setup stops the test and is not mistaken for a refusal.
        std::function<bool (const juce::File&)> make;
    };

    const auto path = [] (const juce::File& f)
    { return f.getFullPathName(); };

    // Opening a FIFO for reading waits for a writer, and there is none. The zero device never
    // reaches an end of file. The oversized file is exactly one byte over maxFileBytes; truncate()
    // sets that length without writing the data. The nested text is well-formed, so only its depth
    // can be the reason for refusing it.
    const Case cases[] = {
        { "FIFO", [&] (const juce::File& f)
          { return ::mkfifo (path (f).toRawUTF8(), 0600) == 0; } },
        { "link to the zero device", [&] (const juce::File& f)
          { return ::symlink ("/dev/zero", path (f).toRawUTF8()) == 0; } },
        { "larger than any session", [&] (const juce::File& f)
          { return f.create() && ::truncate (path (f).toRawUTF8(), ExternalXml::maxFileBytes + 1) == 0; } },
        { "nested 100,000 deep", [] (const juce::File& f)
          { return f.replaceWithText ("<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"1\">" + juce::String::repeatedString ("<Inputs>", 100000) + juce::String::repeatedString ("</Inputs>", 100000) + "</VornTyxSession>"); } },
    };

    auto& device = start ({ makeUnit (ModuleType::aModule, ModuleType::none) });

    for (const auto& c : cases)
    {
        const auto treeBefore = session().tree.toXmlString();
        const auto candidate = fileNamed (juce::String ("Candidate ") + c.name + ".Tyx-A1");
        ASSERT_TRUE (c.make (candidate)) << c.name;

        EXPECT_EQ (document().loadDocument (candidate).getErrorMessage(), "Invalid file format") << c.name;
        // The second route goes through the framework, which has checks of its own ahead of
        // loadDocument(), so only the failure is demanded here and not a particular text.
        EXPECT_TRUE (document().loadFrom (candidate, false).failed()) << c.name;
        EXPECT_EQ (device.getRecords().size(), 0u) << c.name;
        EXPECT_EQ (session().tree.toXmlString(), treeBefore) << c.name;
    }
}

TEST_F (SessionFileTest, failedSaveLeavesTheFileAndSaysWhere)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });

    const auto linkTo = [] (const juce::File& target, const juce::File& link)
    { return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0; };
    // The folder gets a file inside so that it is not empty: a save that removed or replaced it
    // would lose "keep" and show up in the snapshot.
    const auto busy = fileNamed ("Busy.Tyx-A1");
    ASSERT_TRUE (busy.createDirectory());
    ASSERT_TRUE (busy.getChildFile ("keep").replaceWithText ("keep"));
    const auto plainFile = fileNamed ("plain");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    struct Case
    {
        const char* name;
        juce::File target;
        // Prepares the obstacle when its case is reached, not when the table is built. The cases
        // that need no preparation return true.
        std::function<bool()> make;
    };

    // Each is left exactly as it was: a file that may not be written keeps its text, and
    // a link that leads nowhere stays a link.
    const Case cases[] = {
        { "a folder in its place", busy, []
          { return true; } },
        { "below a plain file", plainFile.getChildFile ("Inside.Tyx-A1"), []
          { return true; } },
        { "in a missing folder", fileNamed ("missing").getChildFile ("Inside.Tyx-A1"), []
          { return true; } },
        { "a read-only file", fileNamed ("Kept.Tyx-A1"), [&]
          { return fileNamed ("Kept.Tyx-A1").replaceWithText ("keep") && ::chmod (fileNamed ("Kept.Tyx-A1").getFullPathName().toRawUTF8(), 0400) == 0; } },
        { "a loop of links", fileNamed ("Loop.Tyx-A1"), [&]
          { return linkTo (fileNamed ("Loop.Tyx-A1"), fileNamed ("Loop.Tyx-A1")); } },
        { "a link to a folder", fileNamed ("ToFolder.Tyx-A1"), [&]
          { return linkTo (busy, fileNamed ("ToFolder.Tyx-A1")); } },
        { "a link into a missing folder", fileNamed ("Dangling.Tyx-A1"), [&]
          { return linkTo (fileNamed ("gone").getChildFile ("Target.Tyx-A1"), fileNamed ("Dangling.Tyx-A1")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.make());
        // Taken after make(), so the obstacle belongs to the state that has to survive. A
        // temporary file left behind by the failed save would count as a change.
        const vorn::test::FolderSnapshot before (folder.getFile());
        const auto treeBefore = session().tree.toXmlString();

        vorn::test::LogCapture log;
        const auto result = document().saveDocument (c.target);

        // The message names the path that was asked for, also when that path is a link to
        // somewhere else.
        EXPECT_EQ (result.getErrorMessage(), "Unable to save '" + c.target.getFullPathName() + "'");
        EXPECT_TRUE (log.getLines().contains ("\r\nFailed to save" + c.target.getFullPathName() + "\r\n"));
        EXPECT_EQ (before.changes().joinIntoString ("\n"), juce::String());
        EXPECT_EQ (session().tree.toXmlString(), treeBefore);
    }

    // Looked at again after all the cases: the read-only file still has its mode of 0400, and the
    // looping link has not been replaced by a file.
    struct stat st;
    ASSERT_EQ (::stat (fileNamed ("Kept.Tyx-A1").getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0400u);
    EXPECT_TRUE (fileNamed ("Loop.Tyx-A1").isSymbolicLink());
}

TEST_F (SessionFileTest, lastDocumentNeedsACurrentUnit)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    auto& doc = document();
    EXPECT_EQ (doc.getDocumentTitle(), juce::String());

    const auto file = fileNamed ("Bench.Tyx-A1");
    doc.setLastDocumentOpened (file);
    EXPECT_EQ (doc.getLastDocumentOpened(), file);

    bus->unplug (devices[0]);
    // The removal is noticed while the message loop runs, so the test waits until there is no
    // current unit before it asks the document again.
    ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                        { return controller().interfaces.getCurrentDevice() == nullptr; }));

    // The session dropped nothing yet: the same document, now without a unit.
    auto* stillThere = session().document.get();
    ASSERT_NE (stillThere, nullptr);
    // The settings key is built from the model, so without a current unit there is nothing to look
    // up, and the answer is an empty File.
    EXPECT_EQ (stillThere->getLastDocumentOpened(), juce::File());
    stillThere->setLastDocumentOpened (fileNamed ("Other.Tyx-A1"));
    // The call without a unit must store nothing: the entry for Tyx-A1 still holds the path set
    // while the unit was plugged in.
    EXPECT_EQ (controller().settings.tree[getLastSessionFileKey ("Tyx-A1")].toString(), file.getFullPathName());
}

TEST_F (SessionFileTest, theSaveDialogProposesAFolderThatExists)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    const auto home = fileNamed ("home");
    ASSERT_TRUE (home.createDirectory());
    // Points the home folder at an empty one inside the test's folder, so the result does not
    // depend on the machine.
    const vorn::test::ScopedEnvironment homeIsHere ("HOME", home.getFullPathName().toRawUTF8());
    // The folder named here is not created, so no user-dirs.dirs file can be found in it that
    // would name another documents folder. That leaves Documents below the home folder.
    const vorn::test::ScopedEnvironment noConfig ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8());
    const auto unnamed = home.getChildFile ("Documents/unnamed.Tyx-A1");

    // A fresh home without a documents folder: the home folder.
    EXPECT_EQ (document().getSuggestedSaveAsFile (unnamed), home.getChildFile ("unnamed.Tyx-A1"));

    // With one, the documents folder; a folder that exists is kept as it is.
    ASSERT_TRUE (home.getChildFile ("Documents").createDirectory());
    // The same proposal now comes back untouched, since the existence of its folder is the only
    // thing that has changed. The second file shows that an existing folder outside the home
    // folder is kept too.
    EXPECT_EQ (document().getSuggestedSaveAsFile (unnamed), unnamed);
    EXPECT_EQ (document().getSuggestedSaveAsFile (fileNamed ("Bench.Tyx-A1")), fileNamed ("Bench.Tyx-A1"));
}
