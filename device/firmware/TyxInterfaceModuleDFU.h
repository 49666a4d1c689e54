// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterfaces.h"
#include "device/jobs/BackgroundJob.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    Replaces the unit's own firmware over its firmware-upgrade exchange, or reverts
    the unit to its factory image.

    A job is started by a starter (the firmware commands and the firmware policy):
    it switches the unit into its firmware-upgrade mode, hands this updater a
    FirmwareThread and starts the time limit (startJob() does all of that). The unit
    leaves the bus and comes back with one configuration under the same location id;
    the updater, a listener of the unit list, then gives the thread that unit and
    launches it. The thread sends the image block by block, or the revert request,
    restarts the unit and ends in finish(), which reports the job's error text
    (empty on success) to the completion on the message thread.

    When the unit does not come back, or the transfer has not ended, within the time
    limit, the thread is deleted and the completion gets "Unable to reset Tyx".

    A job counts as running while the updater holds a thread (isRunning()).
    Message thread, except finish(), which the threads call on their worker.
*/
class TyxInterfaceModuleDFU : public juce::Timer
    , public juce::ChangeListener
{
public:
    /** Receives the job's error text, empty on success. */
    using Completion = std::function<void (juce::String)>;

    /** The pauses and the time limit; tests shorten them. */
    struct Pacing
    {
        int timeLimitMs = 20000;  // from the start until the job has ended
        int finishPauseMs = 2000; // before the end is reported
        int revertStepMs = 100;   // each of the twenty steps of the revert wait
    };

    /** The firmware-upgrade exchange: every request is host to device, class,
        addressed to an interface. */
    static constexpr juce::uint8 requestType = 0x21;
    static constexpr juce::uint8 switchRequest = 0xF2;
    static constexpr juce::uint8 downloadRequest = 0x01; // DFU DNLOAD
    static constexpr juce::uint8 statusRequest = 0x03;   // DFU GETSTATUS, sent to the unit
    static constexpr juce::uint8 restartRequest = 0xF3;
    static constexpr juce::uint8 revertRequest = 0xF1;
    static constexpr int blockSize = 64;
    static constexpr int statusLength = 6;

    static constexpr juce::int64 minFileSize = 16384;
    static constexpr juce::int64 maxFileSize = 131072;
    static constexpr size_t maxMemoryImageSize = 1048576;

    //==============================================================================
    /**
        The job that runs once the unit is back in firmware-upgrade mode: a body on a
        worker (a modal progress window with a progress bar and no cancel button in
        the program) that ends in TyxInterfaceModuleDFU::finish().
    */
    class FirmwareThread : public BackgroundJob
    {
    public:
        /** Makes the worker through the owner's makeWorker, centred on parent. */
        FirmwareThread (const juce::String& title, TyxXUInterfaces& units, juce::uint32 locationId,
                        TyxInterfaceModuleDFU& owner, juce::Component* parent);

        /** Stops a body still running (it ends between two steps). */
        ~FirmwareThread() override;

        /** The end is reported through finish(), not here. */
        void threadComplete (bool userPressedCancel) override;

        /** Sends the restart request and keeps its text as the error text. A unit that
            drops off the bus while it restarts, before it answered, has restarted:
            that is no failure. An I/O error is decided at the end of the job: it counts
            as a restart only when this unit has left the list by then. */
        void restartUnit();

        TyxXUInterfaces& units;
        TyxInterfaceModuleDFU& owner;

        /** The location id of the unit being updated, the same in both modes. */
        const juce::uint32 locationId;

        /** The unit as it came back in firmware-upgrade mode; none until then. */
        TyxXUInterface::Ptr unit;

        /** Empty until a step fails. */
        juce::String error;

        /** Set when the restart request ended in an I/O error (see restartUnit()). */
        bool restartUnanswered = false;

    protected:
        /** One request of the exchange to the unit; returns its error text. */
        juce::String send (juce::uint8 request, juce::uint16 value, juce::uint16 index, const juce::uint8* data,
                           juce::uint16 length);

        /** The status request: six zero bytes travel to the unit, nothing is read. */
        juce::String sendStatus();

    private:
        friend class TyxInterfaceModuleDFU;

        int jobNumber = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareThread)
    };

    //==============================================================================
    /** Sends an image: "Downloading Tyx firmware...". */
    class DownloadThread : public FirmwareThread
    {
    public:
        DownloadThread (TyxXUInterfaces& units, juce::uint32 locationId, TyxInterfaceModuleDFU& owner,
                        juce::Component* parent);
        ~DownloadThread() override;

        /** Fills image or sets the error text. Worker thread. */
        virtual void loadImage() = 0;

        /** Loads the image, sends it in blocks with a status request after each, closes
            the download, restarts the unit and finishes. */
        void run() override;

        juce::MemoryBlock image;

    private:
        void closeDownload();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadThread)
    };

    /** Sends a file the user chose: 16,384 to 131,072 bytes. */
    class FileDownloadThread : public DownloadThread
    {
    public:
        FileDownloadThread (TyxXUInterfaces& units, juce::uint32 locationId, TyxInterfaceModuleDFU& owner,
                            juce::Component* parent, const juce::File& file);
        ~FileDownloadThread() override;

        void loadImage() override;

        const juce::File file;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileDownloadThread)
    };

    /** Sends an image built into the program: at most 1,048,576 bytes, which must
        outlive the thread. */
    class MemoryDownloadThread : public DownloadThread
    {
    public:
        MemoryDownloadThread (TyxXUInterfaces& units, juce::uint32 locationId, TyxInterfaceModuleDFU& owner,
                              juce::Component* parent, const juce::uint8* data, size_t size);
        ~MemoryDownloadThread() override;

        void loadImage() override;

        const juce::uint8* const data;
        const size_t size;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MemoryDownloadThread)
    };

    /** Reverts the unit to its factory image, waits two seconds and restarts it. */
    class RevertThread : public FirmwareThread
    {
    public:
        RevertThread (TyxXUInterfaces& units, juce::uint32 locationId, TyxInterfaceModuleDFU& owner,
                      juce::Component* parent, const juce::String& title);
        ~RevertThread() override;

        void run() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RevertThread)
    };

    //==============================================================================
    /** Listens to the unit list until destroyed. */
    explicit TyxInterfaceModuleDFU (TyxXUInterfaces& units);

    /** Stops the time limit and deletes a thread still held; no completion runs. */
    ~TyxInterfaceModuleDFU() override;

    //==============================================================================
    /** Makes a thread for the location id of the unit to update. */
    using ThreadMaker = std::function<std::unique_ptr<FirmwareThread> (juce::uint32 locationId)>;

    /** The starters' steps: takes the current unit; without one, or when it has no
        firmware-upgrade interface, does nothing and returns false. Otherwise sends
        the switch request (its result is not looked at: a unit that did not switch is
        caught by the time limit), sets the completion, makes the thread, hands it
        over (deleting an older one) and starts the time limit. */
    bool startJob (Completion completionToUse, const ThreadMaker& makeThread);

    /** startJob() with a FileDownloadThread, a MemoryDownloadThread or a RevertThread. */
    bool startFileDownload (const juce::File& file, juce::Component* parent, Completion completionToUse);
    bool startMemoryDownload (const juce::uint8* data, size_t size, juce::Component* parent, Completion completionToUse);
    bool startRevert (const juce::String& title, juce::Component* parent, Completion completionToUse);

    /** Sends the request that switches a unit into its firmware-upgrade mode and
        returns its error text. */
    static juce::String switchToFirmwareUpgradeMode (TyxXUInterface& unit);

    /** The steps startJob() is made of, for starters that take them one by one. */
    void setCompletion (Completion completionToUse);
    void setThread (std::unique_ptr<FirmwareThread> newThread);
    void startTimeLimit();

    /** True while a thread is held: a firmware job runs. */
    bool isRunning() const noexcept { return thread != nullptr; }

    /** The thread held, or null. */
    FirmwareThread* getThread() const noexcept { return thread.get(); }

    //==============================================================================
    /** The unit list changed: launches the thread once its unit is back in
        firmware-upgrade mode under the awaited location id. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The time limit: deletes the thread and reports "Unable to reset Tyx". */
    void timerCallback() override;

    /** Called by a thread on its worker at its end: stops the time limit, pauses and
        then, on the message thread, calls the completion with the thread's error text
        and deletes the thread, if it is still the one held. */
    void finish (FirmwareThread& finished);

    //==============================================================================
    /** Makes the workers that carry the threads: a progress window unless replaced (a
        test without a display runs them on plain threads). */
    JobWorker::Factory makeWorker = JobWorker::makeProgressWindow;

    Pacing pacing;

private:
    //==============================================================================
    void jobEnded (int jobNumber);

    TyxXUInterfaces& units;
    Completion completion;
    std::unique_ptr<FirmwareThread> thread;
    int jobCount = 0;

    // Lets a posted end find out whether the updater still exists.
    std::shared_ptr<TyxInterfaceModuleDFU*> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxInterfaceModuleDFU)
};
