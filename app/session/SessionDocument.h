// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/session/Session.h"

#include <juce_gui_extra/juce_gui_extra.h>

/**
    The file document of a session: its changed flag and its file.

    A session file is the session tree as XML (UTF-8, CR LF) with the display state
    of the channel groups as a last child "UserInterface"; its extension is the
    unit's model name. A file that cannot be read or belongs to another model is
    refused before anything is applied.
*/
class Session::Document : public juce::FileBasedDocument
{
public:
    /** A document for a unit model; its files carry the model name as extension. */
    Document (Session& owner, const juce::String& modelName);
    ~Document() override;

    /** The file's name without its extension; empty while there is no file. */
    juce::String getDocumentTitle() override;

    /** Checks the file's form and model, takes over its display state and applies
        it. Errors of the application go to the session's message, not into the
        result. */
    juce::Result loadDocument (const juce::File& file) override;

    /** Writes the session with the display state; the file is replaced only once
        the whole text has been written. */
    juce::Result saveDocument (const juce::File& file) override;

    /** The last session file of the current unit's model; none without a unit. */
    juce::File getLastDocumentOpened() override;

    /** Remembers the file for the current unit's model; nothing without a unit. */
    void setLastDocumentOpened (const juce::File& file) override;

    /** The file the save dialog proposes, in a folder that exists: the framework's
        choice, or in the documents folder, or else the home folder. */
    juce::File getSuggestedSaveAsFile (const juce::File& defaultFile) override;

    /** The tree of a file that the reader of outside files takes (ExternalXml);
        invalid otherwise. */
    static juce::ValueTree parseSessionFile (const juce::File& file);

    /** The model check: a missing "TyxModel" equals only a missing one. */
    static bool isSameModel (const juce::ValueTree& loaded, const juce::ValueTree& own);

    /** Replaces the file by the text atomically (AtomicFile); a failure is logged. */
    static bool writeReplacing (const juce::File& file, const juce::String& text);

    Session& session;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Document)
};
