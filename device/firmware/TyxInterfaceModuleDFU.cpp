// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/TyxInterfaceModuleDFU.h"

#include "device/ExternalFile.h"

namespace
{
// Updates or reverts the unit's own firmware in a job that spans a change of mode. A start method
// asks the current unit to switch to firmware-upgrade mode and prepares a job that waits; when the
// unit list changes and shows a unit in that mode at the same location, the job gets that unit and
// its body is launched. The body sends its requests on the worker thread and calls finish(), which
// posts the end to the message thread, where jobEnded() runs the completion. A time limit covers
// the whole way, and job numbers keep a late end from being taken for that of a newer job.
const juce::String downloadTitle ("Downloading Tyx firmware...");
const juce::String timeLimitText ("Unable to reset Tyx");

// The code is shown as unsigned hexadecimal, so a result of -4 reads "Error fffffffc".
juce::String errorTextFor (int result)
{
    return "Error " + juce::String::toHexString ((juce::uint32) result);
}

// Matches the code alone or followed by a space and more text. A bare prefix test would take
// "Error 12" for "Error 1".
bool isErrorOf (const juce::String& error, int result)
{
    const auto text = errorTextFor (result);
    return error == text || error.startsWith (text + " ");
}
} // namespace

//==============================================================================
TyxInterfaceModuleDFU::FirmwareThread::FirmwareThread (const juce::String& title, TyxXUInterfaces& unitList,
                                                       juce::uint32 location, TyxInterfaceModuleDFU& updater,
                                                       juce::Component* parent)
    : units (unitList)
    , owner (updater)
    , locationId (location)
{
    // A progress bar, no cancel button, and 10 s for a body to end once asked.
    createWorker (owner.makeWorker, { title, true, false, 10000, parent });
}

TyxInterfaceModuleDFU::FirmwareThread::~FirmwareThread()
{
    // The derived destructors have made this call already, while their own members still existed;
    // here it covers the members of this class.
    stopWorker();
}

// Nothing is done at this point, because the end is reported through finish() and jobEnded(), and
// the updater deletes the job. A body that leaves early on a stop therefore reports nothing.
void TyxInterfaceModuleDFU::FirmwareThread::threadComplete (bool) {}

juce::String TyxInterfaceModuleDFU::FirmwareThread::send (juce::uint8 request, juce::uint16 value, juce::uint16 index,
                                                          const juce::uint8* data, juce::uint16 length)
{
    // Gives a job without a unit the same kind of text as a failed request, so callers have one
    // form of error to handle.
    if (unit == nullptr)
        return errorTextFor (UsbDevice::errorNoDevice);

    return unit->sendRequest (requestType, request, value, index, data, length);
}

// Sends a block of zeros with the status request and returns only the error text; an empty text
// lets the download go on.
juce::String TyxInterfaceModuleDFU::FirmwareThread::sendStatus()
{
    const juce::uint8 zeros[statusLength] = {};
    return send (statusRequest, 0, 0, zeros, (juce::uint16) statusLength);
}

// Sorts the result of the restart into three cases: a unit that is gone counts as success and
// clears the error, an I/O error is kept but marked as undecided for jobEnded(), and any other
// error stands as a failure.
void TyxInterfaceModuleDFU::FirmwareThread::restartUnit()
{
    error = send (restartRequest, 0, 0, nullptr, 0);
    restartUnanswered = false;

    // The unit's answer to a restart may never come: it drops off the bus first.
    if (isErrorOf (error, UsbDevice::errorNoDevice))
    {
        juce::Logger::writeToLog ("TyxInterfaceModuleDFU: the unit left the bus while restarting (" + error + ")");
        error.clear();
    }
    else if (isErrorOf (error, UsbDevice::errorIo))
    {
        // A unit leaving mid-answer and one that failed to restart look the same here;
        // the end of the job tells them apart by whether it is still listed.
        restartUnanswered = true;
    }
}

//==============================================================================
TyxInterfaceModuleDFU::DownloadThread::DownloadThread (TyxXUInterfaces& unitList, juce::uint32 location,
                                                       TyxInterfaceModuleDFU& updater, juce::Component* parent)
    : FirmwareThread (downloadTitle, unitList, location, updater, parent)
{
}

TyxInterfaceModuleDFU::DownloadThread::~DownloadThread()
{
    stopWorker();
}

// Leaves the result in error, like the block loop in run(), so that the restart follows only when
// the closing request and its status both went through.
void TyxInterfaceModuleDFU::DownloadThread::closeDownload()
{
    // A download without data, numbered 0, closes the image.
    error = send (downloadRequest, 0, 0, nullptr, 0);

    if (error.isEmpty())
        error = sendStatus();
}

void TyxInterfaceModuleDFU::DownloadThread::run()
{
    // The derived class fills image or sets error. With an error no request is sent, but finish()
    // is still reached, so the failure is reported.
    loadImage();

    if (error.isEmpty())
    {
        juce::Logger::writeToLog ("TyxInterfaceModuleDFU: downloading " + juce::String ((juce::int64) image.getSize()) + " bytes");

        const auto size = image.getSize();
        const auto* bytes = static_cast<const juce::uint8*> (image.getData());

        if (size == 0)
        {
            closeDownload();
        }
        else
        {
            size_t offset = 0;

            // For an image of two and a half blocks the lengths are full, full and half, numbered
            // 0, 1 and 2, and the progress goes to 0.4, 0.8 and 1.0.
            for (juce::uint16 block = 0; offset < size; ++block)
            {
                // Stopped by the time limit: the unit stays in firmware-upgrade mode.
                if (threadShouldExit())
                    return;

                const auto length = (juce::uint16) juce::jmin ((size_t) blockSize, size - offset);
                error = send (downloadRequest, block, 0, bytes + offset, length);

                if (error.isEmpty())
                    error = sendStatus();

                if (error.isNotEmpty())
                    break;

                // Moves on only after both the block and its status went through, so the progress
                // counts accepted bytes.
                offset += length;
                setProgress ((double) offset / (double) size);
            }

            if (error.isEmpty())
                closeDownload();
        }

        // An image that was not sent and closed completely is never followed by a restart.
        if (error.isEmpty())
            restartUnit();
    }

    // Reached after success and after failure, but not after a stop: whoever stopped the body has
    // dropped the job, so there is nothing left to report.
    owner.finish (*this);
}

//==============================================================================
TyxInterfaceModuleDFU::FileDownloadThread::FileDownloadThread (TyxXUInterfaces& unitList, juce::uint32 location,
                                                               TyxInterfaceModuleDFU& updater, juce::Component* parent,
                                                               const juce::File& fileToSend)
    : DownloadThread (unitList, location, updater, parent)
    , file (fileToSend)
{
}

TyxInterfaceModuleDFU::FileDownloadThread::~FileDownloadThread()
{
    // The body calls loadImage(), which reads file. It has to end here, before file is destroyed
    // and the object is reduced to its base class.
    stopWorker();
}

void TyxInterfaceModuleDFU::FileDownloadThread::loadImage()
{
    image.reset();

    // Never more than the limit is read: a FIFO would hold this thread, a device or a
    // huge file fill the memory.
    auto contents = ExternalFile::read (file, maxFileSize);

    if (contents.outcome == ExternalFile::Outcome::tooLarge)
    {
        error = "Firmware file too large";
        return;
    }

    if (contents.outcome != ExternalFile::Outcome::read || contents.bytes.getSize() == 0)
    {
        error = "Unable to load firmware file " + file.getFullPathName();
        return;
    }

    image = std::move (contents.bytes);

    if ((juce::int64) image.getSize() < minFileSize)
        error = "Firmware file too small";
}

//==============================================================================
TyxInterfaceModuleDFU::MemoryDownloadThread::MemoryDownloadThread (TyxXUInterfaces& unitList, juce::uint32 location,
                                                                   TyxInterfaceModuleDFU& updater,
                                                                   juce::Component* parent, const juce::uint8* bytes,
                                                                   size_t numBytes)
    : DownloadThread (unitList, location, updater, parent)
    , data (bytes)
    , size (bytes != nullptr ? numBytes : 0)
{
}

TyxInterfaceModuleDFU::MemoryDownloadThread::~MemoryDownloadThread()
{
    stopWorker();
}

// The caller's bytes are copied only here, on the worker thread, so they must stay valid until the
// body has started and loaded them. A null pointer was turned into size 0 by the constructor; that
// leaves an empty image, for which run() sends just the closing request.
void TyxInterfaceModuleDFU::MemoryDownloadThread::loadImage()
{
    if (size > maxMemoryImageSize)
        error = "Firmware file too large";
    else
        image.replaceAll (data, size);
}

//==============================================================================
TyxInterfaceModuleDFU::RevertThread::RevertThread (TyxXUInterfaces& unitList, juce::uint32 location,
                                                   TyxInterfaceModuleDFU& updater, juce::Component* parent,
                                                   const juce::String& title)
    : FirmwareThread (title, unitList, location, updater, parent)
{
}

TyxInterfaceModuleDFU::RevertThread::~RevertThread()
{
    stopWorker();
}

void TyxInterfaceModuleDFU::RevertThread::run()
{
    // The result is looked at only after the wait below, so a refused request also takes the full
    // time before it is reported.
    error = send (revertRequest, 0, 0, nullptr, 0);

    // The unit needs the time to take its factory image back.
    constexpr int steps = 20;

    for (int step = 0; step < steps; ++step)
    {
        // Checked before each step, and a stop also cuts pause() short, so the body ends without
        // sitting out the remaining steps.
        if (threadShouldExit())
            return;

        pause (owner.pacing.revertStepMs);
        // Runs from 0 to 19 / 20 = 0.95; the restart is still to come when the loop ends.
        setProgress (step / (double) steps);
    }

    // A refused revert keeps its own text, and the unit is not restarted.
    if (error.isEmpty())
        restartUnit();

    owner.finish (*this);
}

//==============================================================================
TyxInterfaceModuleDFU::TyxInterfaceModuleDFU (TyxXUInterfaces& unitList)
    : units (unitList)
    , self (std::make_shared<TyxInterfaceModuleDFU*> (this))
{
    // Changes in the unit list are what launches a prepared job; without this registration each
    // job would wait until its time limit.
    units.changeBroadcaster.addChangeListener (this);
}

TyxInterfaceModuleDFU::~TyxInterfaceModuleDFU()
{
    // The listener and the timer go first, so that neither can act on a job while it is being
    // taken down.
    units.changeBroadcaster.removeChangeListener (this);
    stopTimer();
    // Waits for a running body, which uses the updater's pacing and finish(). It must therefore
    // come while the updater is still whole.
    thread.reset();

    // An end posted by the thread just stopped must not reach a destroyed updater.
    *self = nullptr;
}

//==============================================================================
juce::String TyxInterfaceModuleDFU::switchToFirmwareUpgradeMode (TyxXUInterface& unit)
{
    // A negative number means the unit offers no such interface; the caller then gets an error
    // text and nothing is sent.
    const auto interfaceNumber = unit.getDFUInterfaceNumber();

    if (interfaceNumber < 0)
        return errorTextFor (UsbDevice::errorNotFound);

    return unit.sendRequest (requestType, switchRequest, 0, (juce::uint16) interfaceNumber, nullptr, 0);
}

// Returns false without touching a job already under way, and without calling the new completion,
// when there is no current unit or it has no interface for the upgrade. True means only that the
// job is waiting for the unit to change mode; how it ends comes through the completion.
bool TyxInterfaceModuleDFU::startJob (Completion completionToUse, const ThreadMaker& makeThread)
{
    auto unit = units.getCurrentDevice();

    if (unit == nullptr || unit->deviceInfo == nullptr || unit->getDFUInterfaceNumber() < 0)
        return false;

    // The returned text is not used: a switch that worked shows in the unit list, and one that did
    // not ends in the time limit.
    switchToFirmwareUpgradeMode (*unit);
    setCompletion (std::move (completionToUse));
    // The location is what the job remembers of the unit, since changeListenerCallback() searches
    // the list for it after the switch.
    setThread (makeThread (unit->deviceInfo->locationId));
    startTimeLimit();
    return true;
}

bool TyxInterfaceModuleDFU::startFileDownload (const juce::File& file, juce::Component* parent, Completion completionToUse)
{
    // Capturing by reference works because startJob() calls the lambda before it returns and does
    // not keep it.
    return startJob (std::move (completionToUse), [&] (juce::uint32 location)
                     { return std::make_unique<FileDownloadThread> (units, location, *this, parent, file); });
}

bool TyxInterfaceModuleDFU::startMemoryDownload (const juce::uint8* data, size_t size, juce::Component* parent,
                                                 Completion completionToUse)
{
    return startJob (std::move (completionToUse), [&] (juce::uint32 location)
                     { return std::make_unique<MemoryDownloadThread> (units, location, *this, parent, data, size); });
}

bool TyxInterfaceModuleDFU::startRevert (const juce::String& title, juce::Component* parent, Completion completionToUse)
{
    return startJob (std::move (completionToUse), [&] (juce::uint32 location)
                     { return std::make_unique<RevertThread> (units, location, *this, parent, title); });
}

void TyxInterfaceModuleDFU::setCompletion (Completion completionToUse)
{
    completion = std::move (completionToUse);
}

void TyxInterfaceModuleDFU::setThread (std::unique_ptr<FirmwareThread> newThread)
{
    // The older thread goes first: a body still running is stopped between two steps.
    thread.reset();
    thread = std::move (newThread);

    // Each job gets a higher number than the one before. If job 3 has posted its end and job 4
    // then takes its place, jobEnded (3) finds number 4 and does nothing.
    if (thread != nullptr)
        thread->jobNumber = ++jobCount;
}

void TyxInterfaceModuleDFU::startTimeLimit()
{
    // Counts from the switch request, so it covers both the wait for the unit and the body, until
    // finish() stops it.
    startTimer (pacing.timeLimitMs);
}

//==============================================================================
void TyxInterfaceModuleDFU::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Once launched, the thread keeps its unit: the body is using it.
    if (thread == nullptr || thread->hasLaunched())
        return;

    TyxXUInterface::Ptr found;

    for (auto* unit : units.getDevices())
    {
        if (unit->isInDFUMode() && unit->deviceInfo != nullptr && unit->deviceInfo->locationId == thread->locationId)
        {
            found = unit;
            break;
        }
    }

    if (found == nullptr)
        return;

    juce::Logger::writeToLog ("TyxInterfaceModuleDFU: Tyx " + juce::String::toHexString ((juce::int64) thread->locationId) + " is in firmware-upgrade mode");
    thread->unit = found;
    thread->launchThread (juce::Thread::Priority::normal);
}

void TyxInterfaceModuleDFU::timerCallback()
{
    // A juce::Timer repeats until it is stopped, and the limit is to fire once per job.
    stopTimer();
    juce::Logger::writeToLog ("TyxInterfaceModuleDFU: time limit reached");

    // The thread goes before the completion runs, so the job no longer counts as
    // running when it does.
    thread.reset();

    // Calls a copy, because the completion may start another job, and setCompletion() would then
    // replace the function while it is running.
    if (auto toCall = completion)
        toCall (timeLimitText);
}

void TyxInterfaceModuleDFU::finish (FirmwareThread& finished)
{
    stopTimer();
    juce::Logger::writeToLog ("TyxInterfaceModuleDFU::finish " + finished.error);
    BackgroundJob::pause (pacing.finishPauseMs);

    const auto jobNumber = finished.jobNumber;

    juce::MessageManager::callAsync ([updater = self, jobNumber]
                                     {
                                         if (*updater != nullptr)
                                             (*updater)->jobEnded (jobNumber); });
}

void TyxInterfaceModuleDFU::jobEnded (int jobNumber)
{
    // A job replaced by a newer one, or ended by the time limit, reports nothing.
    if (thread == nullptr || thread->jobNumber != jobNumber)
        return;

    auto text = thread->error;

    if (thread->restartUnanswered)
    {
        const auto stillListed = units.getDevices().contains (thread->unit.get());

        if (stillListed)
        {
            juce::Logger::writeToLog ("TyxInterfaceModuleDFU: the unit is still in firmware-upgrade mode after the restart request (" + text + ")");
        }
        else
        {
            juce::Logger::writeToLog ("TyxInterfaceModuleDFU: the unit left the bus while restarting (" + text + ")");
            text.clear();
        }
    }

    if (auto toCall = completion)
        toCall (text);

    // The completion may have started the next job; that one stays.
    if (thread != nullptr && thread->jobNumber == jobNumber)
        thread.reset();
}
