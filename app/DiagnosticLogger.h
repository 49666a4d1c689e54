// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

/**
    Decides where the program's log lines go: while "DiagnosticLoggingEnabled" is on,
    into a file of its own in the folder "DiagnosticLoggingDirectory" names, each line
    stamped with the milliseconds since the line before; otherwise to the standard
    error stream. Each change of either setting starts over with a new file.

    A folder that cannot be created is reported in a message box (and on the standard
    error stream); a file that cannot be written is reported on the standard error
    stream. Either way logging stays off, so the lines still reach the standard error
    stream rather than nowhere.

    The settings change on the message thread only; lines may come from any thread.
*/
class DiagnosticLogger : public juce::ValueTree::Listener
{
public:
    //==============================================================================
    /** Appends stamped lines to one log file. */
    class TimestampedFileLogger : public juce::FileLogger
    {
    public:
        /** Where the time comes from, in milliseconds since 1970; tests replace it. */
        using Clock = std::function<juce::int64()>;

        /** Trims an existing file to its last 128 KB, creates it and writes the
            framework's banner around the welcome text; the first line's stamp counts
            from here. */
        TimestampedFileLogger (const juce::File& file, const juce::String& welcomeText,
                               Clock clock = &juce::Time::currentTimeMillis);

        ~TimestampedFileLogger() override;

        /** Writes the milliseconds since the previous line, ": ", the text and CR LF.
            A line that cannot be written goes to the standard error stream instead.
            Safe from any thread. */
        void logMessage (const juce::String& text) override;

    private:
        Clock clock;
        juce::int64 lastLineTime;
        juce::CriticalSection lock;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimestampedFileLogger)
    };

    //==============================================================================
    /** Keeps the settings tree, opens a log file at once when logging is on, then
        follows the two logging settings. */
    explicit DiagnosticLogger (juce::ValueTree settingsTree);

    /** Closes the log, then stops following the settings. */
    ~DiagnosticLogger() override;

    /** Acts on "DiagnosticLoggingEnabled" and "DiagnosticLoggingDirectory" only. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** Ends file logging: lines go to the standard error stream from here on. */
    void close();

    /** The file being written, or an empty File while logging is off. */
    juce::File getLogFile() const;

    /** Told the text when a log file cannot be written in a folder that exists (a
        folder that cannot be made has a box of its own). Problems that came before
        the handler was set are told when it is set. */
    void setProblemHandler (std::function<void (const juce::String&)> handler);

    //==============================================================================
    /** "Tyx Control Panel log " with the local time in ISO 8601 (milliseconds, UTC
        offset) made into a legal file name, then ".txt". */
    static juce::String makeLogFileName (juce::Time openedAt);

    /** "Tyx Control Panel version ", the version, CR LF, then the system's name and
        release, e.g. "Linux 6.1.0-18-amd64". */
    static juce::String makeWelcomeText();

private:
    void open();
    void releaseCurrentLogger();
    void dropFileLogger();

    void reportProblem (const juce::String& text);

    juce::ValueTree settings;
    std::unique_ptr<TimestampedFileLogger> fileLogger;
    std::function<void (const juce::String&)> onProblem;
    juce::StringArray unreportedProblems;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DiagnosticLogger)
};
