// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/PollThread.h"
#include "device/TyxXUInterfaces.h"
#include "device/codecs/TDMRegisterCodec.h"
#include "device/jobs/BackgroundJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/**
    The TDM module's three working registers (firmware version, control register and
    FSYNC format register) and the editable frame format behind them.

    The settings live in a "TDM" value tree with a "ControlRegister" and an
    "FsyncFormatRegister" child. The session puts that tree under its "Modules" node
    and stores it in session files; the TDM page edits it. The model converts between
    the tree and the two register words, keeps the settings consistent with each
    other as they change, and tells its register listeners whenever the registers
    were read, written or replaced from a file.

    Register transfers run as tasks (background jobs) on a worker thread each, behind
    a progress window; their results come back on the message thread. The reads of the
    loader state before a read go out on the poll thread, so that a slow unit does not
    hold the message thread while the model waits for its loader. Everything else is
    message thread only.
*/
class TDMConfiguration : public juce::ValueTree::Listener
{
public:
    //==============================================================================
    /** Told after every register read or write and every load of settings, on the
        message thread. */
    class RegisterListener
    {
    public:
        virtual ~RegisterListener() = default;

        virtual void tdmRegistersChanged() = 0;
    };

    /** What a read covers. */
    enum class RegisterReadCommand
    {
        allRegisters = 0,
        versionOnly = 1
    };

    //==============================================================================
    /** The module's registers. Each task talks to the TDM module the program serves on
        its unit (TyxXUInterface::getServedModuleNumber). */
    static constexpr juce::uint8 versionAddress = TDMRegisterCodec::versionAddress;
    static constexpr juce::uint8 controlAddress = TDMRegisterCodec::controlAddress;
    static constexpr juce::uint8 fsyncAddress = TDMRegisterCodec::fsyncAddress;
    static constexpr juce::uint8 loaderStateAddress = TDMRegisterCodec::loaderStateAddress;

    /** The loader state of a module ready to be read; 0xFFFF (no loader) also ends
        the wait before a read. */
    static constexpr juce::uint16 loaderReady = TDMRegisterCodec::loaderReady;

    /** The version (and any register) of a module whose firmware is not loaded. */
    static constexpr juce::uint16 notLoaded = TDMRegisterCodec::notLoaded;

    //==============================================================================
    /** The pauses and limits of the transfers; tests shorten them. */
    struct Pacing
    {
        int readPauseMs = 100;      // after each register read
        int writePauseMs = 1000;    // after each register write
        int loaderPollMs = 100;     // between reads of the loader state
        int loaderTimeoutMs = 3000; // from the call to the end of the wait
    };

    //==============================================================================
    /** A register transfer: a body that runs on a worker thread and the steps that end
        it on the message thread.

        The body does not stop half-way when the user cancels: a write is not left with
        one register of two, and the longest body (a few seconds, even with every
        request timing out) ends well within the window's 10 s cancel time-out, so its
        thread is never killed while it holds the device lock. */
    class Task : public BackgroundJob
    {
    public:
        /** Makes the worker through the owner's makeWorker: "Tyx-T module" with a
            progress bar and a "Cancel" button, centred at each launch on the parent or,
            once that has been deleted, on the owner's findMainWindow() of that moment. */
        Task (TDMConfiguration& owner, TyxXUInterface::Ptr unit, const juce::String& status, juce::Component* parent);

        /** Waits for a body still running; no completion is run. */
        ~Task() override;

        /** The transfers, on the worker thread. */
        void run() override = 0;

        /** On the message thread once the body has ended (or the wait before it was
            given up): runs the completion when one is set. */
        void threadComplete (bool userPressedCancel) override;

        /** The error text as a result: empty is a success. */
        juce::Result getResult() const;

        TDMConfiguration& owner;

        /** Empty until a request fails; then the text of the failed request. */
        juce::String error;

        /** The unit that was current when the task was made. */
        TyxXUInterface::Ptr unit;

        /** The model's own step that ends the task. */
        std::function<void()> completion;

        /** The caller's callback; may be empty. */
        std::function<void (juce::Result)> callback;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Task)
    };

    //==============================================================================
    /** Reads the version and, for allRegisters, the control and FSYNC registers into
        the model's cached words, after the module's loader has become ready. */
    class ReadControlFsyncTask : public Task
    {
    public:
        ReadControlFsyncTask (TDMConfiguration& owner, TyxXUInterface::Ptr unit, juce::Component* parent,
                              RegisterReadCommand command, juce::int64 deadlineMs, bool forLoad);
        ~ReadControlFsyncTask() override;

        void run() override;

        /** A module still without firmware is polled again until the deadline;
            otherwise the completion runs and the model lets go of the task. */
        void threadComplete (bool userPressedCancel) override;

        /** Reads the loader state on the poll thread and hands the request's text and
            the state to then on the message thread, unless the task has gone by then.
            Nothing is sent while the last such read has not been answered. */
        void readLoaderState (std::function<void (const juce::String& error, juce::uint16 state)> then);

        /** Polls the loader state until it is ready or the deadline has passed. */
        class RetryTimer : public juce::Timer
        {
        public:
            RetryTimer (ReadControlFsyncTask& task, juce::int64 deadlineMs);
            ~RetryTimer() override;

            void timerCallback() override;

            ReadControlFsyncTask& task;

            /** In milliseconds of juce::Time::currentTimeMillis(). */
            const juce::int64 deadline;

        private:
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RetryTimer)
        };

        const RegisterReadCommand command;
        const bool forLoad; // a load's version read, which the load's write follows
        const int pauseMs;
        const juce::uint8 module;
        std::atomic<juce::uint16>* const version;
        std::atomic<juce::uint16>* const controlRegister;
        std::atomic<juce::uint16>* const fsyncRegister;
        RetryTimer retryTimer;
        PollThread::Client loaderPoll;

        /** Set by the body when all three registers were read without an error. */
        std::atomic<bool> allRegistersRead { false };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadControlFsyncTask)
    };

    //==============================================================================
    /** Writes the control and then the FSYNC register. */
    class WriteControlFsyncTask : public Task
    {
    public:
        WriteControlFsyncTask (TDMConfiguration& owner, TyxXUInterface::Ptr unit, juce::Component* parent,
                               juce::uint16 controlWord, juce::uint16 fsyncWord);
        ~WriteControlFsyncTask() override;

        void run() override;

        /** Runs the completion; the model then lets go of the task. */
        void threadComplete (bool userPressedCancel) override;

        const int pauseMs;
        const juce::uint8 module;
        const juce::uint16 controlWord;
        const juce::uint16 fsyncWord;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WriteControlFsyncTask)
    };

    //==============================================================================
    /** Builds the default settings and the live tree as a copy of them. The unit list,
        the value and the poll thread must outlive the model. */
    TDMConfiguration (TyxXUInterfaces& units, juce::Value& userMessage, PollThread& pollThread);

    /** Ends a listener call in progress and waits for a transfer still running; no
        completion runs. */
    ~TDMConfiguration() override;

    //==============================================================================
    /** "BitsPerFrame" when it is 64, 128 or 256, else 256. */
    int getBitsPerFrame() const;

    /** The control register word encoded from the settings, clamped into range. */
    juce::uint16 getControlRegisterValue() const;

    /** The FSYNC format register word encoded from the settings, clamped into range. */
    juce::uint16 getFsyncRegisterValue() const;

    /** Decodes register words into the settings, clamping out-of-range contents. */
    void decodeRegisters (juce::uint16 controlWord, juce::uint16 fsyncWord);

    //==============================================================================
    /** Adds a listener unless it is already registered. */
    void addRegisterListener (RegisterListener* listener);

    /** Safe during a call of the listeners: the call goes on with the others. */
    void removeRegisterListener (RegisterListener* listener);

    /** Calls every listener, the last added first. */
    void callRegisterListeners();

    //==============================================================================
    /** Takes over the settings of a "TDM" tree (from a session file or the defaults),
        then reads the module's version and, when that works, writes the registers.
        Any other tree sets "Invalid file format" and changes nothing. */
    void loadFromTree (const juce::ValueTree& source);

    /** Keeps the settings consistent: a frame size limits the FSYNC width and position
        and, below 256 bits, forces 32-bit words; 24-bit words turn the input shift off. */
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;

    //==============================================================================
    /** Reads the registers behind a progress window centred on parent. Without a
        connected unit the callback gets a success at once and nothing is read. Asked
        while a write, a load of settings or the body of another read runs, the read
        starts when that has ended (a later read asked meanwhile replaces it, but not a
        load's while the load's unit is current); the caller does not wait for it. A
        read still waiting when another unit becomes current is dropped unreported. */
    void readRegisters (RegisterReadCommand command, juce::Component* parent, std::function<void (juce::Result)> callback);

    /** Writes the encoded settings to the control and FSYNC registers. Without a
        current unit the callback gets a success at once. */
    void writeRegisters (juce::Component* parent, std::function<void (juce::Result)> callback);

    /** Puts the settings tree into the session's "Modules" node (unless it is there
        already) and reads all registers; the result text goes into the session's
        message. */
    void buildTreeFromHardware (juce::ValueTree& modules);

    //==============================================================================
    /** The registers as last read or written; 0xFFFF until then. A read task's body
        stores into them from its worker thread, hence atomic. */
    std::atomic<juce::uint16> version { notLoaded };
    std::atomic<juce::uint16> controlRegister { notLoaded };
    std::atomic<juce::uint16> fsyncRegister { notLoaded };

    /** The settings a reset session goes back to; never changed. */
    const juce::ValueTree defaultTree;

    /** The live settings, shared with the session and the TDM page. */
    juce::ValueTree tdmTree;

    /** The component that progress windows of the model's own transfers (loads and the
        session read) are centred on, and any window whose parent has been deleted by the
        time it opens (again); none centres them on the screen. */
    std::function<juce::Component*()> findMainWindow;

    /** Makes the worker of each new task: a progress window unless replaced (a test
        without a display runs the tasks on plain threads). */
    JobWorker::Factory makeWorker = JobWorker::makeProgressWindow;

    Pacing pacing;

private:
    //==============================================================================
    static juce::ValueTree makeDefaultTree();
    juce::Component* getMainWindow() const;
    void setUserMessage (const juce::String& text);

    void readCompleted (ReadControlFsyncTask& task);
    void writeCompleted (WriteControlFsyncTask& task);

    // Hands a finished task over to its caller, so that a completion that starts a new
    // task of the same kind does not delete the one still running its completion.
    std::unique_ptr<Task> release (Task& task);

    TyxXUInterfaces& units;
    juce::Value* userMessage;
    PollThread& pollThread;
    std::unique_ptr<ReadControlFsyncTask> readTask;
    std::unique_ptr<WriteControlFsyncTask> writeTask;

    // A read asked for while registers are being set (a write, or a load's version
    // read, which the load's write follows) or read, started once they are, unless
    // another unit has become current by then.
    struct DeferredRead
    {
        RegisterReadCommand command;
        juce::Component::SafePointer<juce::Component> parent;
        std::function<void (juce::Result)> callback;
        bool forLoad = false;
        TyxXUInterface::Ptr unit; // current when it was asked for
    };

    std::unique_ptr<DeferredRead> deferredRead;
    void startRead (RegisterReadCommand command, juce::Component* parent, std::function<void (juce::Result)> callback, bool forLoad);
    void startDeferredRead();
    juce::ListenerList<RegisterListener> registerListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TDMConfiguration)
};
