#include "tests/app/AppFixture.h"
#include "tests/support/MessagePump.h"

#include "device/ExternalXml.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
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

        unitsToPlug = units;
        startController();
        session().readFromHardware();
        session().document->setChangedFlag (false);

        if (auto unit = controller().interfaces.getCurrentDevice())
        {
            const ChannelLayout layout (unit->modules);
            auto channelsTab = controller().settings.tree.getOrCreateChildWithName (ids().ChannelsTab, nullptr);
            ensureChannelGroupStates (channelsTab, ids().OutputGroups, ids().OutputGroup, layout.outputs);
            ensureChannelGroupStates (channelsTab, ids().InputGroups, ids().InputGroup, layout.inputs);
        }

        devices[0]->clearRecords();
        return *devices[0];
    }

    Session::Document& document() { return *session().document; }

    juce::File fileNamed (const juce::String& name) { return folder.getFile().getChildFile (name); }

    juce::ValueTree channelsTab() { return controller().settings.tree.getChildWithName (ids().ChannelsTab); }

    juce::TemporaryFile folder;

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};
} // namespace

TEST_F (SessionFileTest, savedFileIsTheTreeAsXmlWithTheDisplayStateLast)
{
    start ({ makeUnit (ModuleType::hModule, ModuleType::none) });
    session().setHeadphoneSelect (0, 2);
    channelsTab().getChildWithName (ids().OutputGroups).getChild (0).setProperty (ids().Expanded, false, nullptr);

    const auto file = fileNamed ("Bench.Tyx-H1");
    const auto treeBefore = session().tree.toXmlString();
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    // The framework's own layout of a value tree: declaration, CR LF, two blanks a level.
    const auto limit = session().getOutputTree (0)[ids().OutputLimitVolts].toString();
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
    auto xml = juce::parseXML (written);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (written, expected);

    // Everything after the session tree is a copy of the settings' "ChannelsTab".
    auto* ui = xml->getChildByName ("UserInterface");
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1), ui);
    EXPECT_TRUE (juce::ValueTree::fromXml (*ui->getFirstChildElement()).isEquivalentTo (channelsTab()));

    // Saving changes neither the tree nor the changed flag.
    EXPECT_EQ (session().tree.toXmlString(), treeBefore);
    EXPECT_TRUE (document().hasChangedSinceSaved());
}

TEST_F (SessionFileTest, saveWithoutChannelsTabStillEndsWithAnEmptyUserInterface)
{
    start ({ makeUnit (ModuleType::mModule, ModuleType::none) });
    controller().settings.tree.removeChild (channelsTab(), nullptr);

    const auto file = fileNamed ("Plain.Tyx-M1");
    ASSERT_TRUE (document().saveDocument (file).wasOk());
    EXPECT_TRUE (file.loadFileAsString().endsWith ("  <UserInterface/>\r\n</VornTyxSession>\r\n"));
}

TEST_F (SessionFileTest, roundTripAppliesTheFileAndRestoresTheDisplayState)
{
    auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
    auto& device = start ({ unit });

    session().setMicGain (1, 100);
    session().setConstantCurrent (2, true);
    auto outputGroup = channelsTab().getChildWithName (ids().OutputGroups).getChild (0);
    outputGroup.setProperty (ids().Expanded, false, nullptr);

    const auto file = fileNamed ("Bench.Tyx-A1");
    ASSERT_TRUE (document().saveDocument (file).wasOk());

    // Something else on the unit and on the screen, then the file again.
    session().reset();
    outputGroup.setProperty (ids().Expanded, true, nullptr);
    ASSERT_EQ ((int) session().getInputTree (1)[ids().MicGain], 1);
    device.clearRecords();

    EXPECT_TRUE (document().loadFrom (file, false).wasOk());

    EXPECT_EQ ((int) session().getInputTree (1)[ids().MicGain], 100);
    EXPECT_TRUE ((bool) session().getInputTree (2)[ids().ConstantCurrent]);
    EXPECT_EQ (unit->getMicGain (1), 100);
    EXPECT_EQ (unit->getConstantCurrent (2), 1);
    EXPECT_FALSE ((bool) outputGroup[ids().Expanded]);
    EXPECT_FALSE (session().tree.getChildWithName (ids().UserInterface).isValid());
    EXPECT_GT (device.getRecords().size(), 0u);

    // The file is now the document's: its title, unchanged, remembered for the model.
    EXPECT_EQ (document().getDocumentTitle(), "Bench");
    EXPECT_FALSE (document().hasChangedSinceSaved());
    EXPECT_EQ (document().getLastDocumentOpened(), file);
    EXPECT_EQ (controller().settings.tree[getLastSessionFileKey ("Tyx-A1")].toString(), file.getFullPathName());
}

TEST_F (SessionFileTest, fileWithoutUserInterfaceLeavesTheDisplayState)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });
    const auto before = channelsTab().createCopy();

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
        const char* content; // nullptr: no file at all
        const char* error;
    };

    const Case cases[] = {
        { "missing file", nullptr, "Invalid file format" },
        { "empty file", "", "Invalid file format" },
        { "not XML", "MicGain=100", "Invalid file format" },
        { "cut off", "<VornTyxSession TyxModel=\"Tyx-A1\" ClockSource=\"2\"><Inputs><Input MicGain=\"10\"/>", "Invalid file format" },
        { "another root", "<Settings TyxModel=\"Tyx-A1\" ClockSource=\"1\"/>", "Invalid file format" },
        { "another model", "<VornTyxSession TyxModel=\"Tyx-A2\" ClockSource=\"2\"><UserInterface/></VornTyxSession>",
          "This session is for a different Tyx type." },
        { "no model", "<VornTyxSession ClockSource=\"2\"/>", "This session is for a different Tyx type." },
    };

    auto& device = start ({ makeUnit (ModuleType::aModule, ModuleType::none) });

    const auto file = fileNamed ("Earlier.Tyx-A1");
    ASSERT_TRUE (document().saveDocument (file).wasOk());
    ASSERT_TRUE (document().loadFrom (file, false).wasOk());
    session().setMicGain (0, 10);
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

        vorn::test::LogCapture log;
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
    EXPECT_TRUE (document().loadFrom (other, false).failed());
    EXPECT_EQ (document().getFile(), file);
    EXPECT_TRUE (document().hasChangedSinceSaved());
}

TEST_F (SessionFileTest, filesThatCannotBeSessionsAreRefusedAtOnce)
{
    // Each would block the message thread, fill the memory or overflow the parser's
    // stack if it were read as it stands.
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
    };

    const auto path = [] (const juce::File& f)
    { return f.getFullPathName(); };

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
        EXPECT_TRUE (document().loadFrom (candidate, false).failed()) << c.name;
        EXPECT_EQ (device.getRecords().size(), 0u) << c.name;
        EXPECT_EQ (session().tree.toXmlString(), treeBefore) << c.name;
    }
}

TEST_F (SessionFileTest, failedSaveLeavesTheFileAndSaysWhere)
{
    start ({ makeUnit (ModuleType::aModule, ModuleType::none) });

    // A folder in the way cannot be replaced, and a file in the way cannot hold a folder.
    const auto inTheWay = fileNamed ("Busy.Tyx-A1");
    ASSERT_TRUE (inTheWay.createDirectory());
    ASSERT_TRUE (inTheWay.getChildFile ("keep").replaceWithText ("keep"));
    const auto plainFile = fileNamed ("plain");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    for (const auto& target : { inTheWay, plainFile.getChildFile ("Inside.Tyx-A1") })
    {
        vorn::test::LogCapture log;
        const auto result = document().saveDocument (target);

        EXPECT_EQ (result.getErrorMessage(), "Unable to save '" + target.getFullPathName() + "'");
        EXPECT_TRUE (log.getLines().contains ("\r\nFailed to save" + target.getFullPathName() + "\r\n"));
    }

    EXPECT_EQ (inTheWay.getChildFile ("keep").loadFileAsString(), "keep");
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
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
    ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                        { return controller().interfaces.getCurrentDevice() == nullptr; }));

    // The session dropped nothing yet: the same document, now without a unit.
    auto* stillThere = session().document.get();
    ASSERT_NE (stillThere, nullptr);
    EXPECT_EQ (stillThere->getLastDocumentOpened(), juce::File());
    stillThere->setLastDocumentOpened (fileNamed ("Other.Tyx-A1"));
    EXPECT_EQ (controller().settings.tree[getLastSessionFileKey ("Tyx-A1")].toString(), file.getFullPathName());
}
