// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/PollThread.h"
#include "device/TyxXUInterface.h"
#include "device/models/ComboModuleConfiguration.h"
#include "device/models/TDMConfiguration.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Controller;

//==============================================================================
/**
    The settings of the current unit as one value tree, the session tree, and the
    road by which they reach the unit.

    The tree ("VornTyxSession") holds the model name and the clock source, one
    "Input" per input and one "Output" per output (their position is the channel
    number), and under "Modules" one child per module of a kind that has one. The
    channel strips and pages bind to it and change settings through the setters,
    which send each value at once; session files are this tree as XML.

    readFromHardware() clears and refills the tree from the current unit. The
    program reads through readAndAnnounce(), at start-up, on every change of the unit
    list, when another program broadcasts "Vorn Tyx control change", and after
    firmware jobs: its requests go out on the poll thread, and the tree is refilled
    and announced on the message thread when they are done.

    Every device request made here writes its result into userMessage (empty on
    success), so it holds the outcome of the last step; the command layer shows
    each non-empty text.

    Message thread only.
*/
class Session : public juce::ChangeListener
    , public juce::ValueTree::Listener
    , public juce::ActionListener
{
public:
    //==============================================================================
    /** The file document of a session: its changed flag and its file (SessionDocument.h). */
    class Document;

    //==============================================================================
    /** Builds an empty tree and starts listening to the unit list, to the tree and to
        the inter-process broadcast. */
    explicit Session (Controller& controller);

    /** Stops listening to the broadcast and the unit list. */
    ~Session() override;

    //==============================================================================
    /** Clears the tree and fills it from the current unit, request by request, on
        the calling (message) thread. With no connected unit the tree stays empty.
        The read ends early, leaving the initial values in the properties of its
        unsent requests, at a request that waited its whole time-out in vain, and
        when its unit leaves or the program quits. */
    void readFromHardware();

    /** The same read with its requests on the poll thread (inline while it does not
        run); then the tree is refilled and the change message of changeBroadcaster
        sent. A read under way when another starts stops at its next request and is
        never delivered. afterAnnouncing, when given, runs right after the change
        message was sent, by the read that replaces this one if it comes first. */
    void readAndAnnounce (std::function<void()> afterAnnouncing = nullptr);

    /** True once the last read was of the unit that is current now (or of none while
        none is): what the session holds then belongs to that unit. */
    bool hasReadCurrentUnit() const;

    /** True from the moment another unit became current until its read is delivered:
        what is set in the tree then must reach no unit. Before any read the tree is of
        none. */
    bool treeIsOfAnotherUnit() const;

    /** The unit list changed: read again and announce. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The clock source was changed in the tree (by the settings page): sends it to
        the unit and marks the document changed. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** A broadcast text: exactly "Vorn Tyx control change" reads the unit again. */
    void actionListenerCallback (const juce::String& message) override;

    /** The text that makes the session read the unit again. */
    static constexpr const char* controlChangeMessage = "Vorn Tyx control change";

    //==============================================================================
    /** The "Input" of a channel, or an invalid tree. */
    juce::ValueTree getInputTree (int channel) const;

    /** The "Output" of a channel, or an invalid tree. */
    juce::ValueTree getOutputTree (int channel) const;

    /** The child of "Modules" at a position, or an invalid tree. */
    juce::ValueTree getModuleTree (int position) const;

    /** The child of "Modules" that belongs to a slot of the current unit, or an invalid
        tree when that slot adds none. Position and slot differ when slot 0 adds no
        child, so callers holding a slot use this rather than getModuleTree(). */
    juce::ValueTree getModuleTreeForSlot (int slot) const;

    //==============================================================================
    /** Stores the microphone gain of an input and sends it. */
    void setMicGain (int channel, int gain);

    /** Stores the constant-current power of an input and sends it. */
    void setConstantCurrent (int channel, bool on);

    /** Stores the output level limit in volts and sends it (from firmware 0x4820).
        NaN is refused before anything is stored; an infinite limit is the full scale
        or 0. */
    void setOutputLimit (int channel, double volts);

    /** Stores the headphone monitor selection (1 or 2) of a slot and sends it. */
    void setHeadphoneSelect (int slot, int select);

    /** Sends the clock source (from firmware 0x3000); stores nothing. */
    void setClockSource (juce::uint8 source);

    /** Sends a whole session tree to the unit. A failed request stops the channel
        loops; the module settings are applied in any case. Values outside their range
        (NumericProperties) are skipped, not stored, and named in one warning at the end
        unless a failed request's text holds the message. */
    void applyToHardware (const juce::ValueTree& source);

    /** Puts the default values into the tree, drops the document's file and applies it. */
    void reset();

    //==============================================================================
    std::unique_ptr<Document> document;
    juce::Value userMessage;
    juce::ChangeBroadcaster changeBroadcaster;
    TDMConfiguration tdmConfiguration;
    ComboModuleConfiguration comboModuleConfiguration;
    Controller& controller;
    juce::ValueTree tree;

private:
    //==============================================================================
    /** The current unit, or null while the tree is still of the unit before it (until
        the read of the new one is delivered): what is set in it goes to no other unit. */
    TyxXUInterface::Ptr getCurrentUnit() const;
    void setMessage (const juce::String& text);
    juce::String getMessage() const;
    void markDocumentChanged();
    void logResult (const juce::String& line);

    // The read in two halves (SessionReading.cpp): its requests (any thread; they touch
    // nothing of the session but the generation), then the tree (message thread).
    struct Reading;
    static void readUnit (Reading& reading, const std::function<bool()>& shouldStop);
    void fillFromReading (Reading& reading);
    void clearTree();

    std::atomic<int> readGeneration { 0 };
    std::unique_ptr<PollThread::Client> readPoll;
    std::vector<std::function<void()>> afterReading;

    // The steps of applyToHardware(); each adds the values it refuses to refused.
    void applyInputs (const juce::ValueTree& source, juce::StringArray& refused);
    void applyOutputs (const juce::ValueTree& source, juce::StringArray& refused);
    void applyModules (const juce::ValueTree& source, juce::StringArray& refused);
    void loadModuleSettings (const juce::ValueTree& settings, juce::StringArray& refused);
    void setOutputGainToHighest (int channel);

    // Which slot each child of "Modules" belongs to, in the read's order.
    static juce::Array<int> getModuleChildSlots (const TyxXUInterface& unit);

    // The read's own changes of "ClockSource" are not user changes: they are not sent
    // back to the unit and do not mark the document.
    bool readingUnit = false;

    // The location id of the unit the last read was of; -1 for none, -2 before any read.
    static constexpr juce::int64 neverRead = -2;
    juce::int64 unitRead = neverRead;

    // The unit that was current at the last read (null for none): one that came back
    // at the same location is a new unit, not read yet.
    TyxXUInterface::Ptr currentRead;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Session)
};
