// SPDX-License-Identifier: GPL-3.0-or-later
#include "ids/Ids.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

TEST (Ids, OneTableForTheWholeProcess)
{
    EXPECT_EQ (&ids(), &ids());
}

// The texts are file formats: a name read back out of a settings or session file must
// match its member, and only with the exact case.
TEST (Ids, NamesMatchTextsReadFromFiles)
{
    auto xml = juce::parseXML ("<VornTyxSession TyxModel=\"Tyx-M1\"><Modules><TDM>"
                               "<FsyncFormatRegister WIDTH=\"1\" POSITION=\"2\"/>"
                               "<ControlRegister CLOCK_SINK=\"1\" SCLK_POL=\"0\" width=\"3\"/>"
                               "</TDM></Modules></VornTyxSession>");
    ASSERT_NE (xml, nullptr);
    auto tree = juce::ValueTree::fromXml (*xml);

    EXPECT_EQ (tree.getType(), ids().VornTyxSession);
    EXPECT_TRUE (tree.hasProperty (ids().TyxModel));

    auto tdm = tree.getChildWithName (ids().Modules).getChildWithName (ids().TDM);
    ASSERT_TRUE (tdm.isValid());

    auto fsync = tdm.getChildWithName (ids().FsyncFormatRegister);
    EXPECT_TRUE (fsync.hasProperty (ids().WIDTH));
    EXPECT_TRUE (fsync.hasProperty (ids().POSITION));

    auto control = tdm.getChildWithName (ids().ControlRegister);
    EXPECT_TRUE (control.hasProperty (ids().CLOCK_SINK));
    EXPECT_TRUE (control.hasProperty (ids().SCLK_POL));
    EXPECT_FALSE (control.hasProperty (ids().WIDTH)) << "a differently cased attribute must not match";
}
