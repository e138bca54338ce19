#include "video/SocialVideoRecorder.h"

namespace kestrimon
{
SocialVideoRecorder::SocialVideoRecorder() = default;

SocialVideoRecorder::~SocialVideoRecorder()
{
    if (state.load() != TakeState::idle)
        requestStop (StopReason::user);
    state.store (TakeState::idle);
}

SocialVideoRecorder::TakeState SocialVideoRecorder::requestStop (StopReason reason) noexcept
{
    auto current = state.load (std::memory_order_acquire);
    while (current == TakeState::starting || current == TakeState::recording)
    {
        if (state.compare_exchange_weak (current, TakeState::stopping, std::memory_order_acq_rel))
        {
            stopReason.store (reason, std::memory_order_release);
            return current;
        }
    }
    return current;
}

void SocialVideoRecorder::pushAudio (const juce::AudioBuffer<float>& buffer, bool offline) noexcept
{
    if (state.load (std::memory_order_acquire) != TakeState::recording)
        return;

    if (offline)
    {
        requestStop (StopReason::offlineRender);
        return;
    }

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;

    if (audioFifo.getFreeSpace() < n)
    {
        requestStop (StopReason::audioOverflow);
        return;
    }

    const auto scope = audioFifo.write (n);
    auto copy = [&] (int start, int count, int offset)
    {
        if (count <= 0)
            return;
        audioStore.copyFrom (0, start, buffer, 0, offset, count);
        audioStore.copyFrom (1, start, buffer, channels > 1 ? 1 : 0, offset, count);
    };
    copy (scope.startIndex1, scope.blockSize1, 0);
    copy (scope.startIndex2, scope.blockSize2, scope.blockSize1);
}

void SocialVideoRecorder::stopForAudioDeviceChange() noexcept
{
    const auto current = state.load (std::memory_order_acquire);
    if (current == TakeState::stopping)
    {
        stopReason.store (StopReason::audioDeviceChanged, std::memory_order_release);
        return;
    }
    requestStop (StopReason::audioDeviceChanged);
}
} // namespace kestrimon
