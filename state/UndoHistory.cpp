/*
 * Decides which corners an undo step changed and keeps the undo stack within its step and
 * audio-byte limits, counting each shared audio buffer only once so that steps referencing the
 * same buffer are not charged twice.
 */
#include "state/UndoHistory.h"

#include <unordered_set>

namespace
{
bool sameShape (const std::vector<IRShapePoint>& a, const std::vector<IRShapePoint>& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (! (a[k].x == b[k].x && a[k].gain == b[k].gain && a[k].width == b[k].width))
            return false;
    return true;
}
} // namespace

bool UndoSnapshot::markChanges()
{
    // Parameter changes alone are enough to make the step count.
    bool any = ! values.empty();
    for (size_t i = 0; i < (size_t) numCorners; ++i)
    {
        const auto& b = beforeCorners[i];
        const auto& a = afterCorners[i];
        // Audio is compared by object identity, so equal samples held in a different buffer still
        // count as a change.
        changed[i] = b.sharedAudio != a.sharedAudio || b.path != a.path || b.factoryVersion != a.factoryVersion
                  || ! sameShape (b.shape, a.shape);
        any = any || changed[i];
    }
    return any;
}

void UndoHistory::push (std::unique_ptr<UndoSnapshot> step)
{
    redoStack.clear();
    undoStack.push_back (std::move (step));

    // Stops at one held step, so the newest survives even when it alone exceeds maxAudioBytes.
    while (undoStack.size() > 1)
    {
        if (undoStack.size() > maxSteps || heldAudioBytes() > maxAudioBytes)
            undoStack.pop_front();
        else
            break;
    }
}

void UndoHistory::clear()
{
    undoStack.clear();
    redoStack.clear();
    pending.reset();
}

int64_t UndoHistory::heldAudioBytes() const
{
    std::unordered_set<const juce::AudioBuffer<float>*> seen;
    int64_t bytes = 0;
    auto count = [&] (const CornerSource& source)
    {
        const auto& audio = source.getAudio();
        // A buffer already seen is skipped: two records sharing 2 channels x 48000 samples add
        // 384000 bytes once.
        if (source.sharedAudio != nullptr && ! seen.insert (source.sharedAudio.get()).second)
            return;
        bytes += (int64_t) audio.getNumChannels() * audio.getNumSamples() * (int64_t) sizeof (float);
    };

    for (const auto& step : undoStack)
        for (size_t i = 0; i < (size_t) UndoSnapshot::numCorners; ++i)
        {
            count (step->beforeCorners[i]);
            count (step->afterCorners[i]);
        }
    return bytes;
}
