/*
 * Records each user edit as an undo step and plays steps back. The outermost edit scope stores a
 * pending snapshot with every ranged parameter's value and the corner sources. Nested scopes only
 * raise the depth counter. Closing the outermost scope keeps the parameters that moved, tells the
 * host and tries to commit. Committing waits until no scope is open, randomiseMask is zero and no
 * corner file is loading. It then captures the after-corners and pushes the step. Undo and redo
 * move the newest step between the two stacks, and both refuse while a step is pending.
 */
#include "core/KestrimonProcessor.h"

#include <algorithm>
#include <deque>

//==============================================================================
// Edit scopes and the undo history. Message thread, except commitPendingSnapshot, which the
// builder also calls on every pass. Lock order: undoLock, cornersLock, fileLock.

namespace
{
// Status texts for the two ways beginEditScope refuses: a step is still pending, or a corner still
// has a file loading.
constexpr const char* stillLoadingSentence = "The previous sound randomization is still loading.";
constexpr const char* cornerLoadingSentence = "Wait for the impulses to finish loading before randomizing.";

/** Applies the newest step of `from` and moves it onto `to`; false while a step is pending or
    `from` is empty. Caller holds the undo lock. */
template <typename Apply>
bool moveNewestStep (UndoHistory& history, std::deque<std::unique_ptr<UndoSnapshot>>& from,
                     std::deque<std::unique_ptr<UndoSnapshot>>& to, Apply&& apply)
{
    // A pending step took its before values from the current state, so applying another step now
    // would land inside that unfinished recording.
    if (history.pending != nullptr || from.empty())
        return false;
    // The step is taken off its stack before it is applied, then pushed onto the other stack, so
    // undo followed by redo gives the same step back.
    auto step = std::move (from.back());
    from.pop_back();
    apply (*step);
    to.push_back (std::move (step));
    return true;
}
} // namespace

void KestrimonProcessor::setStatusMessage (const juce::String& message)
{
    // statusText shares fileLock with the preset file fields.
    const juce::ScopedLock sl (fileLock);
    statusText = message;
}

void KestrimonProcessor::writeWithGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    // The begin and end gesture around the write let the host see one complete touch for the
    // change.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

bool KestrimonProcessor::writeWithGesture (const juce::String& parameterId, float normalised)
{
    auto* parameter = parameters.getParameter (parameterId);
    // An unknown id writes nothing and returns false.
    if (parameter == nullptr)
        return false;
    writeWithGesture (*parameter, normalised);
    return true;
}

KestrimonProcessor::EditScope KestrimonProcessor::beginEditScope (const juce::String& label)
{
    const juce::ScopedLock sl (undoLock);

    // A nested scope only counts; the outermost one records.
    if (editScopeDepth.load() > 0)
    {
        // The nested scope still returns began = true, so its end() lowers the counter it raised
        // here.
        editScopeDepth.fetch_add (1);
        return EditScope (*this, true);
    }

    // A refusal names what is still loading: an earlier randomisation's step, or a corner file.
    if (undoHistory.pending != nullptr)
    {
        setStatusMessage (stillLoadingSentence);
        return EditScope (*this, false);
    }

    // Each refusal below returns before pending is set, so a refused scope leaves the history
    // untouched.
    auto snapshot = std::make_unique<UndoSnapshot>();
    {
        const juce::ScopedLock cl (cornersLock);
        for (const auto& corner : corners)
            if (corner.pendingPath.isNotEmpty())
            {
                setStatusMessage (cornerLoadingSentence);
                return EditScope (*this, false);
            }
        // Runs with cornersLock held; the lock is a re-entrant CriticalSection, so the nested
        // locks in the capture calls do not block.
        captureCornerSources (snapshot->beforeCorners);
    }

    snapshot->label = label;
    const auto& all = getParameters();
    snapshot->values.reserve ((size_t) all.size());
    for (auto* p : all)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const float value = ranged->getValue();
            // Before and after start equal; end() overwrites after with the value at close.
            snapshot->values.push_back ({ ranged, value, value });
        }

    undoHistory.pending = std::move (snapshot);
    // The depth was 0 on this path, so this opens the outermost scope.
    editScopeDepth.exchange (1);
    return EditScope (*this, true);
}

void KestrimonProcessor::EditScope::end()
{
    if (! began)
        return;
    // Clearing began makes a second end() call do nothing.
    began = false;

    bool closed;
    {
        const juce::ScopedLock sl (processor.undoLock);
        // fetch_sub returns the old depth. For two nested scopes the inner end sees 2 and stays
        // open; the outer end sees 1 and closes.
        closed = processor.editScopeDepth.fetch_sub (1) <= 1;
        if (closed && processor.undoHistory.pending != nullptr)
        {
            // Keep only what moved, in parameter order.
            auto& values = processor.undoHistory.pending->values;
            for (auto& v : values)
                v.after = v.parameter->getValue();
            // Uses an exact float compare, so a value moved and put back exactly is dropped from
            // the step.
            values.erase (std::remove_if (values.begin(), values.end(), [] (const auto& v) { return v.before == v.after; }),
                          values.end());
        }
    }

    // Only after the counter is back at 0: the wrapper finishes the host's group edit when it
    // sees this notification with no scope open.
    if (closed)
    {
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        // This may return without committing. A later builder pass calls it again.
        processor.commitPendingSnapshot();
        processor.wakeBuilder();
    }
}

void KestrimonProcessor::commitPendingSnapshot()
{
    const juce::ScopedLock sl (undoLock);
    // While randomiseMask is non-zero the step stays pending, and canUndo and canRedo report
    // false.
    if (undoHistory.pending == nullptr || editScopeDepth.load() > 0 || randomiseMask.load() != 0)
        return;

    {
        const juce::ScopedLock cl (cornersLock);
        for (const auto& corner : corners)
            if (corner.pendingPath.isNotEmpty())
                return; // a later builder pass tries again once the files have loaded
        captureCornerSources (undoHistory.pending->afterCorners);
    }

    auto step = std::move (undoHistory.pending);
    // When markChanges returns false, the step is destroyed here and the history is not touched.
    if (step->markChanges())
        undoHistory.push (std::move (step));
}

bool KestrimonProcessor::undo()
{
    const juce::ScopedLock sl (undoLock);
    // Direction 0 restores the before side; redo passes 1 for the after side.
    return moveNewestStep (undoHistory, undoHistory.undoStack, undoHistory.redoStack, [this] (const UndoSnapshot& s) { applySnapshot (s, 0); });
}

bool KestrimonProcessor::redo()
{
    const juce::ScopedLock sl (undoLock);
    return moveNewestStep (undoHistory, undoHistory.redoStack, undoHistory.undoStack, [this] (const UndoSnapshot& s) { applySnapshot (s, 1); });
}

bool KestrimonProcessor::canUndo() const
{
    const juce::ScopedLock sl (undoLock);
    return undoHistory.pending == nullptr && ! undoHistory.undoStack.empty();
}

bool KestrimonProcessor::canRedo() const
{
    const juce::ScopedLock sl (undoLock);
    return undoHistory.pending == nullptr && ! undoHistory.redoStack.empty();
}

juce::String KestrimonProcessor::getUndoDescription() const
{
    const juce::ScopedLock sl (undoLock);
    // Empty string when there is no step to name.
    return undoHistory.undoStack.empty() ? juce::String() : undoHistory.undoStack.back()->label;
}

juce::String KestrimonProcessor::getRedoDescription() const
{
    const juce::ScopedLock sl (undoLock);
    return undoHistory.redoStack.empty() ? juce::String() : undoHistory.redoStack.back()->label;
}

void KestrimonProcessor::applySnapshot (const UndoSnapshot& snapshot, int direction)
{
    // The raised counter makes the host record the whole application as one grouped edit.
    editScopeDepth.fetch_add (1);

    // Each recorded parameter is written with its own gesture, while the raised counter groups
    // them for the host.
    for (const auto& v : snapshot.values)
        writeWithGesture (*v.parameter, direction == 0 ? v.before : v.after);

    {
        const juce::ScopedLock cl (cornersLock);
        const auto& records = direction == 0 ? snapshot.beforeCorners : snapshot.afterCorners;
        for (size_t i = 0; i < (size_t) numCorners; ++i)
        {
            // Only corners that the step flags as changed are restored; the others keep their
            // current source.
            if (! snapshot.changed[i])
                continue;
            const auto& record = records[i];
            auto& corner = corners[i];
            // The builder prepares the corner again from the restored audio: no file is read.
            const bool stereo = record.getAudio().getNumChannels() == 2;
            // Only two-channel audio is handed back through sharedAudio; otherwise both audio
            // forms are left empty.
            corner.sharedAudio = stereo ? record.sharedAudio : nullptr;
            corner.audio = {};
            corner.shape = record.shape;
            corner.sampleRate = record.sampleRate;
            corner.path = record.path;
            corner.pendingPath.clear();
            corner.factoryVersion = record.factoryVersion;
            corner.name = record.name;
            corner.statusText = record.statusText;
            corner.overview = record.overview;
            corner.duration = record.duration;
            corner.loadPending = false;
            ++corner.requestCounter;
        }
    }

    // The counter drops only after the corners are restored, and the host is notified afterwards,
    // with no scope open.
    editScopeDepth.fetch_sub (1);
    wakeBuilder();
    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void KestrimonProcessor::copyCornerSource (int corner, CornerSource& target)
{
    const juce::ScopedLock cl (cornersLock);
    // Out-of-range indices are clamped: -3 reads corner 0, and numCorners + 2 reads the last
    // corner.
    auto& source = corners[(size_t) juce::jlimit (0, numCorners - 1, corner)];
    if (source.sharedAudio == nullptr)
    {
        // The one place a corner's audio changes hands: moved, not copied, into the shared form.
        source.sharedAudio = std::make_shared<const juce::AudioBuffer<float>> (std::move (source.audio));
        source.audio = {};
    }
    // Target and source now share one buffer; target's own audio stays empty.
    target.sharedAudio = source.sharedAudio;
    target.audio = {};
    target.sampleRate = source.sampleRate;
    target.shape = source.shape;
}

void KestrimonProcessor::captureCornerSources (std::array<CornerSource, numCorners>& targets)
{
    const juce::ScopedLock cl (cornersLock);
    for (int i = 0; i < numCorners; ++i)
    {
        auto& target = targets[(size_t) i];
        const auto& source = corners[(size_t) i];
        // This also converts the live corner to the shared form, so capturing changes corners as a
        // side effect.
        copyCornerSource (i, target);
        target.name = source.name;
        target.statusText = source.statusText;
        target.overview = source.overview;
        target.duration = source.duration;
        target.loadPending = source.loadPending;
        target.path = source.path;
        target.pendingPath = source.pendingPath;
        target.factoryVersion = source.factoryVersion;
    }
}

void KestrimonProcessor::clearUndoHistory()
{
    const juce::ScopedLock sl (undoLock);
    undoHistory.clear();
    // The randomise mask is reset with the history, so a later commit is no longer held back by
    // it.
    randomiseMask.store (0);
}
