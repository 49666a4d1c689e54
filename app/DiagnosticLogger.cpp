// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DiagnosticLogger.h"

#include "app/ProjectInfo.h"
#include "app/settings/ApplicationSettings.h"
#include "ids/Ids.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/utsname.h>

#include <iostream>
#include <utility>

namespace
{
/** The framework reads its current logger through a plain pointer without a lock, so a
    worker may be about to call a logger that the message thread is deleting. The
    framework's current logger is therefore this gate, which lives as long as the
    process, and the gate hands each line to the file logger under a lock that the
    message thread also takes before it lets a file logger go. */
class LoggerGate : public juce::Logger
{
public:
    static LoggerGate& get()
    {
        static LoggerGate gate;
        return gate;
    }

    void logMessage (const juce::String& text) override
    {
        const juce::ScopedLock sl (lock);

        if (target != nullptr)
            target->logMessage (text);
        else
            juce::Logger::outputDebugString (text);
    }

    void attach (DiagnosticLogger::TimestampedFileLogger* logger)
    {
        const juce::ScopedLock sl (lock);
        target = logger;
    }

    /** Returns once no line is being written to the logger any more. */
    void detach (DiagnosticLogger::TimestampedFileLogger* logger)
    {
        const juce::ScopedLock sl (lock);

        if (target == logger)
            target = nullptr;
    }

private:
    LoggerGate() = default;

    juce::CriticalSection lock;
    DiagnosticLogger::TimestampedFileLogger* target = nullptr;
};

void writeToStandardError (const juce::String& text)
{
    std::cerr << text << std::endl;
}

juce::String getSystemRelease()
{
    struct utsname names
    {
    };

    if (uname (&names) != 0)
        return {};

    return juce::String (names.release);
}
} // namespace

//==============================================================================
DiagnosticLogger::TimestampedFileLogger::TimestampedFileLogger (const juce::File& file, const juce::String& welcomeText,
                                                                Clock clockToUse)
    : juce::FileLogger (file, welcomeText)
    , clock (std::move (clockToUse))
    , lastLineTime (clock())
{
}

DiagnosticLogger::TimestampedFileLogger::~TimestampedFileLogger() = default;

void DiagnosticLogger::TimestampedFileLogger::logMessage (const juce::String& text)
{
    const juce::ScopedLock sl (lock);

    const auto now = clock();
    const auto line = juce::String (now - lastLineTime) + ": " + text;
    lastLineTime = now;

    // The framework's own write drops a line silently when the file cannot be
    // written; this one is the same write, but a failed line still reaches stderr.
    {
        juce::FileOutputStream out (getLogFile(), 256);

        if (out.openedOk())
        {
            out << line << juce::newLine;
            out.flush();

            if (out.getStatus().wasOk())
                return;
        }
    }

    writeToStandardError (line);
}

//==============================================================================
DiagnosticLogger::DiagnosticLogger (juce::ValueTree settingsTree)
    : settings (std::move (settingsTree))
{
    valueTreePropertyChanged (settings, ids().DiagnosticLoggingEnabled);
    settings.addListener (this);
}

DiagnosticLogger::~DiagnosticLogger()
{
    close();
    settings.removeListener (this);
}

void DiagnosticLogger::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property != ids().DiagnosticLoggingEnabled && property != ids().DiagnosticLoggingDirectory)
        return;

    // While one file follows another, the gate stays current and writes the lines in
    // between to stderr one whole line at a time.
    dropFileLogger();

    if (static_cast<bool> (settings.getProperty (ids().DiagnosticLoggingEnabled, false)))
        open();

    if (fileLogger == nullptr)
        releaseCurrentLogger();
}

void DiagnosticLogger::close()
{
    releaseCurrentLogger();
    dropFileLogger();
}

void DiagnosticLogger::releaseCurrentLogger()
{
    // A logger that someone else made current stays.
    if (juce::Logger::getCurrentLogger() == &LoggerGate::get())
        juce::Logger::setCurrentLogger (nullptr);
}

void DiagnosticLogger::dropFileLogger()
{
    if (fileLogger != nullptr)
    {
        LoggerGate::get().detach (fileLogger.get());
        fileLogger.reset();
    }
}

juce::File DiagnosticLogger::getLogFile() const
{
    return fileLogger != nullptr ? fileLogger->getLogFile() : juce::File();
}

void DiagnosticLogger::open()
{
    const auto folderText = settings.getProperty (ids().DiagnosticLoggingDirectory).toString();
    const auto folder = ApplicationSettings::toAbsoluteFile (folderText);

    // A relative path would depend on wherever the program was started from.
    if (folder == juce::File() || folder.createDirectory().failed())
    {
        const auto message = "Unable to create log file directory " + (folder == juce::File() ? folderText : folder.getFullPathName());
        writeToStandardError (message + "; logging to the standard error stream");

        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, ProjectInfo::projectName,
                                                message, "Close", nullptr, nullptr);
        return;
    }

    const auto file = folder.getChildFile (makeLogFileName (juce::Time::getCurrentTime()));
    auto logger = std::make_unique<TimestampedFileLogger> (file, makeWelcomeText());

    if (! file.existsAsFile() || ! file.hasWriteAccess())
    {
        writeToStandardError ("Unable to write the log file " + file.getFullPathName() + "; logging to the standard error stream");
        reportProblem ("Unable to write the log file " + file.getFullPathName());
        return;
    }

    fileLogger = std::move (logger);

    auto& gate = LoggerGate::get();
    gate.attach (fileLogger.get());
    juce::Logger::setCurrentLogger (&gate);
}

void DiagnosticLogger::setProblemHandler (std::function<void (const juce::String&)> handler)
{
    onProblem = std::move (handler);

    for (const auto& text : std::exchange (unreportedProblems, {}))
        reportProblem (text);
}

void DiagnosticLogger::reportProblem (const juce::String& text)
{
    if (onProblem != nullptr)
        onProblem (text);
    else
        unreportedProblems.add (text);
}

//==============================================================================
juce::String DiagnosticLogger::makeLogFileName (juce::Time openedAt)
{
    return "Tyx Control Panel log " + juce::File::createLegalFileName (openedAt.toISO8601 (true)) + ".txt";
}

juce::String DiagnosticLogger::makeWelcomeText()
{
    return juce::String ("Tyx Control Panel version ") + ProjectInfo::versionString + juce::newLine + juce::SystemStats::getOperatingSystemName() + " " + getSystemRelease();
}
