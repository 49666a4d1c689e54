// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/TDMConfiguration.h"

#include "device/codecs/TDMRegisterCodec.h"
#include "ids/Ids.h"

#include <utility>

namespace
{
// Gives lower-case digits with no prefix or padding, so an unloaded register shows up in the log
// as "ffff".
juce::String hex (int value)
{
    return juce::String::toHexString (value);
}

void log (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}

// A missing property, or a node that is not valid, gives a void var, which converts to false here.
bool getBool (const juce::ValueTree& node, const juce::Identifier& property)
{
    return (bool) node.getProperty (property);
}

int getInt (const juce::ValueTree& node, const juce::Identifier& property)
{
    return (int) node.getProperty (property);
}
} // namespace

//==============================================================================
TDMConfiguration::Task::Task (TDMConfiguration& model, TyxXUInterface::Ptr unitToUse, const juce::String& status,
                              juce::Component* parent)
    : owner (model)
    , unit (std::move (unitToUse))
{
    // A progress bar, a cancel button, and 10 s for a body to end once asked.
    createWorker (owner.makeWorker, { "Tyx-T module", true, true, 10000, parent, [&model]
                                      { return model.getMainWindow(); } });
    setStatusMessage (status);
}

TDMConfiguration::Task::~Task()
{
    // The derived tasks have already stopped the worker, since the body uses their members.
    jassert (getWorker() == nullptr);
}

void TDMConfiguration::Task::threadComplete (bool)
{
    // The task goes when this returns, also when the completion starts a new task.
    auto keepUntilDone = owner.release (*this);

    if (completion)
        completion();
}

// The body assigns the error text without a lock, so call this only when no body is running, as
// the completions do.
juce::Result TDMConfiguration::Task::getResult() const
{
    return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
}

//==============================================================================
TDMConfiguration::ReadControlFsyncTask::RetryTimer::RetryTimer (ReadControlFsyncTask& owningTask, juce::int64 deadlineMs)
    : task (owningTask)
    , deadline (deadlineMs)
{
}

TDMConfiguration::ReadControlFsyncTask::RetryTimer::~RetryTimer()
{
    stopTimer();
}

void TDMConfiguration::ReadControlFsyncTask::RetryTimer::timerCallback()
{
    if (task.unit == nullptr)
    {
        stopTimer();
        return;
    }

    if (juce::Time::currentTimeMillis() >= deadline)
    {
        log ("TDMConfiguration timed out waiting for loader");
        stopTimer();
        task.threadComplete (false); // deletes the task, and this timer with it
        return;
    }

    // A slow unit's answer may take several ticks; no second read is sent meanwhile.
    task.readLoaderState ([&owningTask = task] (const juce::String& error, juce::uint16 loaderState)
                          {
                              if (error.isNotEmpty())
                                  return; // the next tick tries again

                              log ("loaderState:" + hex (loaderState));

                              if (loaderState == loaderReady || loaderState == notLoaded)
                              {
                                  owningTask.retryTimer.stopTimer();
                                  owningTask.launchThread();
                              } });
}

//==============================================================================
TDMConfiguration::ReadControlFsyncTask::ReadControlFsyncTask (TDMConfiguration& model, TyxXUInterface::Ptr unitToRead,
                                                              juce::Component* parent, RegisterReadCommand readCommand,
                                                              juce::int64 deadlineMs, bool isForLoad)
    : Task (model, std::move (unitToRead), "Reading...", parent)
    , command (readCommand)
    , forLoad (isForLoad)
    , pauseMs (model.pacing.readPauseMs)
    , module (unit->getServedModuleNumber (TyxXUInterface::ServedModule::tdm))
    , version (&model.version)
    , controlRegister (&model.controlRegister)
    , fsyncRegister (&model.fsyncRegister)
    , retryTimer (*this, deadlineMs)
    , loaderPoll (model.pollThread)
{
}

TDMConfiguration::ReadControlFsyncTask::~ReadControlFsyncTask()
{
    // The timer goes first so that no tick can launch the worker again. Then the worker is stopped
    // while the members that run() reads, such as module and pauseMs, still exist.
    retryTimer.stopTimer();
    stopWorker();
}

void TDMConfiguration::ReadControlFsyncTask::readLoaderState (std::function<void (const juce::String&, juce::uint16)> then)
{
    struct Reading
    {
        juce::String error;
        juce::uint16 state = notLoaded;
    };

    auto reading = std::make_shared<Reading>();

    // The work holds its own reference to the unit: the task may go while it runs.
    loaderPoll.post ([reading, readUnit = unit, slot = module]
                     { reading->error = readUnit->readModuleRegister (slot, loaderStateAddress, reading->state); },
                     [reading, then = std::move (then)]
                     { then (reading->error, reading->state); });
}

void TDMConfiguration::ReadControlFsyncTask::run()
{
    log ("ReadControlFsyncTask::run");
    // One task can run this body several times while the firmware loads, so the flag of an earlier
    // run is cleared first.
    allRegistersRead = false;

    // A failed read leaves the cached word as it was.
    const auto readInto = [this] (juce::uint8 address, std::atomic<juce::uint16>& word)
    {
        // Starts from the cached word, so storing it back after a failed request changes nothing.
        juce::uint16 value = word;
        // Overwrites the result of the previous request, with an empty text on success. That is
        // why the body checks for an error before it starts the next read.
        error = unit->readModuleRegister (module, address, value);
        word = value;
        return value;
    };

    const auto versionRead = readInto (versionAddress, *version);
    juce::Thread::sleep (pauseMs);
    setProgress (0.33);

    if (error.isNotEmpty())
        return;

    log ("   TDM version register " + hex (versionRead));

    // Leaves allRegistersRead false, so readCompleted() decodes nothing. For an unloaded module,
    // threadComplete() sees the same version value and decides whether to poll again.
    if (versionRead == notLoaded || command == RegisterReadCommand::versionOnly)
        return;

    const auto controlRead = readInto (controlAddress, *controlRegister);

    // Without this return, a successful FSYNC read would clear the error and the run would count
    // as complete.
    if (error.isNotEmpty())
        return;

    log ("   Read TDM control register " + hex (controlRead));
    juce::Thread::sleep (pauseMs);
    setProgress (0.66);

    const auto fsyncRead = readInto (fsyncAddress, *fsyncRegister);
    log ("      Read TDM FSYNC register " + hex (fsyncRead));
    juce::Thread::sleep (pauseMs);
    setProgress (1.0);

    // Looking at the last request is enough, as a failure of either earlier one has already
    // returned.
    allRegistersRead = error.isEmpty();
}

void TDMConfiguration::ReadControlFsyncTask::threadComplete (bool userPressedCancel)
{
    // A read asked for while this one's body ran replaces it now: this one reports
    // nothing. A load's read reports, and its write goes first.
    if (owner.deferredRead != nullptr && ! forLoad)
    {
        auto keepUntilDone = owner.release (*this);
        owner.startDeferredRead();
        return;
    }

    // A module whose firmware is still loading is polled again until the deadline, unless
    // the user gave up on it.
    if (*version == notLoaded && ! userPressedCancel && juce::Time::currentTimeMillis() < retryTimer.deadline)
    {
        retryTimer.startTimer (owner.pacing.loaderPollMs);
        return;
    }

    Task::threadComplete (userPressedCancel);
}

//==============================================================================
TDMConfiguration::WriteControlFsyncTask::WriteControlFsyncTask (TDMConfiguration& model, TyxXUInterface::Ptr unitToWrite,
                                                                juce::Component* parent, juce::uint16 control,
                                                                juce::uint16 fsync)
    : Task (model, std::move (unitToWrite), "Writing...", parent)
    , pauseMs (model.pacing.writePauseMs)
    , module (unit->getServedModuleNumber (TyxXUInterface::ServedModule::tdm))
    , controlWord (control)
    , fsyncWord (fsync)
{
}

TDMConfiguration::WriteControlFsyncTask::~WriteControlFsyncTask()
{
    stopWorker();
}

// Works on the two words encoded when the task was made. Edits to the settings during the transfer
// do not reach it, and the worker thread does not touch the value tree.
void TDMConfiguration::WriteControlFsyncTask::run()
{
    log ("Write control register " + hex (controlWord));
    error = unit->writeModuleRegister (module, controlAddress, controlWord);
    juce::Thread::sleep (pauseMs);
    setProgress (0.5);

    // A failed control write ends the transfer here, so the FSYNC register is not written and the
    // error is not overwritten.
    if (error.isNotEmpty())
        return;

    log ("   Write FSYNC register " + hex (fsyncWord));
    error = unit->writeModuleRegister (module, fsyncAddress, fsyncWord);
    juce::Thread::sleep (pauseMs);
    setProgress (1.0);
}

void TDMConfiguration::WriteControlFsyncTask::threadComplete (bool userPressedCancel)
{
    Task::threadComplete (userPressedCancel);
}

//==============================================================================
TDMConfiguration::TDMConfiguration (TyxXUInterfaces& unitList, juce::Value& message, PollThread& thread)
    : defaultTree (makeDefaultTree())
    , tdmTree (defaultTree.createCopy())
    , units (unitList)
    , userMessage (&message)
    , pollThread (thread)
{
    tdmTree.addListener (this);
}

TDMConfiguration::~TDMConfiguration()
{
    registerListeners.clear();
    tdmTree.removeListener (this);
    writeTask.reset();
    // Waits for a body that may still be storing into this model's register words.
    readTask.reset();
}

// These defaults encode to a control word of 0x020F (32-bit words, 256-bit frames, CLOCK_SINK set)
// and an FSYNC word of 0x2000 (width 32, position 0). The null arguments mean that no undo manager
// records the changes.
juce::ValueTree TDMConfiguration::makeDefaultTree()
{
    auto& id = ids();

    juce::ValueTree control (id.ControlRegister);
    control.setProperty (id.CLOCK_SINK, true, nullptr);
    control.setProperty (id.OutputShiftEnabled, false, nullptr);
    control.setProperty (id.InputShiftEnabled, false, nullptr);
    control.setProperty (id.OutputShiftBits, 1, nullptr);
    control.setProperty (id.InputShiftBits, 1, nullptr);
    control.setProperty (id.OutputPhaseDelay, false, nullptr);
    control.setProperty (id.InputPhaseDelay, false, nullptr);
    control.setProperty (id.SCLK_POL, false, nullptr);
    control.setProperty (id.BitsPerFrame, 256, nullptr);
    control.setProperty (id.BitsPerWord, 32, nullptr);
    control.setProperty (id.DebugOutput, false, nullptr);
    control.setProperty (id.LogicLevelToggle, false, nullptr);

    juce::ValueTree fsync (id.FsyncFormatRegister);
    fsync.setProperty (id.WIDTH, 32, nullptr);
    fsync.setProperty (id.POSITION, 0, nullptr);

    juce::ValueTree tree (id.TDM);
    tree.appendChild (control, nullptr);
    tree.appendChild (fsync, nullptr);
    return tree;
}

//==============================================================================
int TDMConfiguration::getBitsPerFrame() const
{
    return TDMRegisterCodec::frameBitsOrDefault (getInt (tdmTree.getChildWithName (ids().ControlRegister), ids().BitsPerFrame));
}

juce::uint16 TDMConfiguration::getControlRegisterValue() const
{
    auto& id = ids();
    const auto control = tdmTree.getChildWithName (id.ControlRegister);
    const auto sink = getBool (control, id.CLOCK_SINK);

    TDMRegisterCodec::Control fields;
    fields.bitsPerWord = getInt (control, id.BitsPerWord);
    // The raw property, so that an unknown frame size still gives the 256-bit code.
    fields.bitsPerFrame = getInt (control, id.BitsPerFrame);
    fields.clockSink = sink;
    fields.shiftEnabled = getBool (control, sink ? id.OutputShiftEnabled : id.InputShiftEnabled);
    fields.shiftBits = getInt (control, sink ? id.OutputShiftBits : id.InputShiftBits);
    fields.phaseDelay = getBool (control, sink ? id.InputPhaseDelay : id.OutputPhaseDelay);
    fields.sclkPolarity = getBool (control, id.SCLK_POL);
    fields.debugOutput = getBool (control, id.DebugOutput);
    fields.logicLevelToggle = getBool (control, id.LogicLevelToggle);
    return TDMRegisterCodec::encodeControl (fields);
}

juce::uint16 TDMConfiguration::getFsyncRegisterValue() const
{
    auto& id = ids();
    const auto fsync = tdmTree.getChildWithName (id.FsyncFormatRegister);
    return TDMRegisterCodec::encodeFsync ({ getInt (fsync, id.POSITION), getInt (fsync, id.WIDTH) }, getBitsPerFrame());
}

void TDMConfiguration::decodeRegisters (juce::uint16 controlWord, juce::uint16 fsyncWord)
{
    auto& id = ids();

    if (auto control = tdmTree.getChildWithName (id.ControlRegister); control.isValid())
    {
        const auto fields = TDMRegisterCodec::decodeControl (controlWord);
        const auto sink = fields.clockSink;

        // The property rules run on each of these; the order keeps the decoded values.
        control.setProperty (id.BitsPerWord, fields.bitsPerWord, nullptr);
        control.setProperty (id.BitsPerFrame, fields.bitsPerFrame, nullptr);
        control.setProperty (id.CLOCK_SINK, sink, nullptr);
        control.setProperty (sink ? id.OutputShiftEnabled : id.InputShiftEnabled, fields.shiftEnabled, nullptr);
        control.setProperty (sink ? id.OutputShiftBits : id.InputShiftBits, fields.shiftBits, nullptr);
        control.setProperty (sink ? id.InputPhaseDelay : id.OutputPhaseDelay, fields.phaseDelay, nullptr);
        control.setProperty (id.SCLK_POL, fields.sclkPolarity, nullptr);
        control.setProperty (id.DebugOutput, fields.debugOutput, nullptr);
        control.setProperty (id.LogicLevelToggle, fields.logicLevelToggle, nullptr);
    }

    if (auto fsync = tdmTree.getChildWithName (id.FsyncFormatRegister); fsync.isValid())
    {
        const auto fields = TDMRegisterCodec::decodeFsync (fsyncWord, getBitsPerFrame());
        fsync.setProperty (id.POSITION, fields.position, nullptr);
        fsync.setProperty (id.WIDTH, fields.width, nullptr);
    }
}

//==============================================================================
void TDMConfiguration::addRegisterListener (RegisterListener* listener)
{
    registerListeners.add (listener);
}

void TDMConfiguration::removeRegisterListener (RegisterListener* listener)
{
    registerListeners.remove (listener);
}

// JUCE's list iterator links its own address into the list for the length of the
// call and unlinks it in its destructor; GCC 12, once it has inlined both, still takes
// that for a dangling pointer (a false -Wdangling-pointer).
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdangling-pointer")
void TDMConfiguration::callRegisterListeners()
{
    registerListeners.call ([] (RegisterListener& l)
                            { l.tdmRegistersChanged(); });
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

//==============================================================================
void TDMConfiguration::loadFromTree (const juce::ValueTree& source)
{
    auto& id = ids();

    if (! source.isValid() || ! source.hasType (id.TDM))
    {
        setUserMessage ("Invalid file format");
        return;
    }

    for (auto* child : { &id.ControlRegister, &id.FsyncFormatRegister })
        tdmTree.getChildWithName (*child).copyPropertiesFrom (source.getChildWithName (*child), nullptr);

    // The settings are for the unit current now: when another has become current by the
    // time the version is read, they are not written to that one.
    startRead (
        RegisterReadCommand::versionOnly, getMainWindow(), [this, unit = units.getCurrentDevice()] (juce::Result result)
        {
                   if (result.wasOk() && units.getCurrentDevice() == unit)
                       writeRegisters (getMainWindow(), {});

                   startDeferredRead(); },
        true);

    callRegisterListeners();
}

void TDMConfiguration::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    auto& id = ids();

    if (property == id.BitsPerFrame)
    {
        const auto frameBits = getBitsPerFrame();

        if (auto fsync = tdmTree.getChildWithName (id.FsyncFormatRegister); fsync.isValid())
        {
            fsync.setProperty (id.WIDTH, TDMRegisterCodec::limitWidth (getInt (fsync, id.WIDTH), frameBits), nullptr);

            // The pulse stays inside the frame, as the page's position range does.
            fsync.setProperty (id.POSITION, TDMRegisterCodec::limitPosition (getInt (fsync, id.POSITION), frameBits), nullptr);
        }

        // Only 256-bit frames carry 24-bit words.
        if (frameBits != 256)
            node.setProperty (id.BitsPerWord, 32, nullptr);
    }
    else if (property == id.BitsPerWord)
    {
        // The input shift does not work with 24-bit words.
        if (getInt (node, id.BitsPerWord) == 24)
            node.setProperty (id.InputShiftEnabled, false, nullptr);
    }
}

//==============================================================================
void TDMConfiguration::readRegisters (RegisterReadCommand command, juce::Component* parent,
                                      std::function<void (juce::Result)> callback)
{
    startRead (command, parent, std::move (callback), false);
}

void TDMConfiguration::startRead (RegisterReadCommand command, juce::Component* parent, std::function<void (juce::Result)> callback,
                                  bool forLoad)
{
    log ("TDMConfiguration::readRegisters");

    auto unit = units.getCurrentDevice();

    if (unit == nullptr || unit->isInDFUMode())
    {
        if (callback)
            callback (juce::Result::ok());

        return;
    }

    // A read waits, rather than replace what runs: while a write runs the registers could
    // be half-written, and decoding them would undo the write in the tree; while a load
    // waits for the version it would replace the settings loaded before they are written;
    // and a read whose body still runs would be waited for (on a slow unit that takes
    // seconds, which the message thread would spend here). It starts once they have
    // ended; only the last read asked for meanwhile is made, and a later read does not
    // replace a load's, unless the load's unit is no longer current: that load writes
    // nothing, and the later read is the new unit's.
    const auto readBodyRuns = readTask != nullptr && readTask->getWorker() != nullptr && readTask->getWorker()->isActive();

    if (writeTask != nullptr || (readTask != nullptr && readTask->forLoad) || readBodyRuns)
    {
        if (deferredRead == nullptr || ! deferredRead->forLoad || forLoad || deferredRead->unit != unit)
            deferredRead = std::make_unique<DeferredRead> (DeferredRead { command, parent, std::move (callback), forLoad, unit });

        return;
    }

    const auto deadline = juce::Time::currentTimeMillis() + pacing.loaderTimeoutMs;

    readTask.reset();
    readTask = std::make_unique<ReadControlFsyncTask> (*this, unit, parent, command, deadline, forLoad);

    auto& task = *readTask;
    task.completion = [this, &task]
    { readCompleted (task); };
    task.callback = std::move (callback);

    task.readLoaderState ([&task, pollMs = pacing.loaderPollMs] (const juce::String& error, juce::uint16 loaderState)
                          {
                              if (error.isEmpty() && loaderState != loaderReady && loaderState != notLoaded)
                                  task.retryTimer.startTimer (pollMs);
                              else
                                  task.launchThread(); });
}

void TDMConfiguration::readCompleted (ReadControlFsyncTask& task)
{
    log ("ReadControlFsyncTask complete -- firmwareVersion " + hex (version));

    // Only words this task read are decoded: after a loader time-out the cached words
    // are those of an earlier read.
    if (task.error.isEmpty() && version != notLoaded && task.command == RegisterReadCommand::allRegisters && task.allRegistersRead)
        decodeRegisters (controlRegister, fsyncRegister);

    // Comes after decoding, so that listeners find the new settings, and also after a failed read.
    callRegisterListeners();

    // Comes last because the callback may start another transfer; the write that follows a load
    // begins this way.
    if (task.callback)
        task.callback (task.getResult());
}

void TDMConfiguration::writeRegisters (juce::Component* parent, std::function<void (juce::Result)> callback)
{
    auto unit = units.getCurrentDevice();

    if (unit == nullptr)
    {
        if (callback)
            callback (juce::Result::ok());

        return;
    }

    // Encoded here on the message thread, so that the worker needs only the two finished words.
    const auto control = getControlRegisterValue();
    const auto fsync = getFsyncRegisterValue();

    // Waits for an earlier write to end and drops its callback, so two writes do not overlap.
    writeTask.reset();
    writeTask = std::make_unique<WriteControlFsyncTask> (*this, unit, parent, control, fsync);

    auto& task = *writeTask;
    task.completion = [this, &task]
    { writeCompleted (task); };
    task.callback = std::move (callback);
    task.launchThread();
}

void TDMConfiguration::writeCompleted (WriteControlFsyncTask& task)
{
    if (task.error.isEmpty())
    {
        controlRegister = task.controlWord;
        fsyncRegister = task.fsyncWord;
    }

    callRegisterListeners();

    if (task.callback)
        task.callback (task.getResult());

    startDeferredRead();
}

void TDMConfiguration::startDeferredRead()
{
    if (writeTask != nullptr || (readTask != nullptr && readTask->forLoad))
        return;

    // A read asked of a unit that is no longer current would read another unit, for a
    // caller that asked about the one before; the new unit's own read follows its change.
    if (auto read = std::move (deferredRead); read != nullptr && read->unit == units.getCurrentDevice())
        startRead (read->command, read->parent != nullptr ? read->parent.getComponent() : getMainWindow(), std::move (read->callback),
                   read->forLoad);
}

void TDMConfiguration::buildTreeFromHardware (juce::ValueTree& modules)
{
    log ("TDMConfiguration::buildTreeFromHardware");

    if (tdmTree.getParent() != modules)
    {
        // A tree has one parent: let go of the previous session's node first.
        if (auto previous = tdmTree.getParent(); previous.isValid())
            previous.removeChild (tdmTree, nullptr);

        modules.appendChild (tdmTree, nullptr);
    }

    controlRegister = notLoaded;
    fsyncRegister = notLoaded;

    // A unit unplugged during its read has left the session too: there is nothing to tell.
    readRegisters (RegisterReadCommand::allRegisters, getMainWindow(), [this, unit = units.getCurrentDevice()] (juce::Result result)
                   {
                       if (unit == nullptr || ! unit->hasLeft())
                           setUserMessage (result.failed() ? result.getErrorMessage() : juce::String()); });
}

//==============================================================================
std::unique_ptr<TDMConfiguration::Task> TDMConfiguration::release (Task& task)
{
    // The move leaves readTask null, so the model can take a new read task while the caller still
    // holds this one.
    if (readTask.get() == &task)
        return std::move (readTask);

    if (writeTask.get() == &task)
        return std::move (writeTask);

    // An empty result means the model does not hold the task, so the caller deletes nothing.
    return {};
}

juce::Component* TDMConfiguration::getMainWindow() const
{
    // Asked for anew on each call, since the main window may be replaced during the model's life.
    return findMainWindow ? findMainWindow() : nullptr;
}

void TDMConfiguration::setUserMessage (const juce::String& text)
{
    userMessage->setValue (text);
}
