#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace kestrimon
{
/** Converts a take's stereo audio from the host's rate to the file's rate (44,100 or 48,000 Hz)
    and to 16-bit integers, counting the values that clipped.

    At equal rates the samples pass through unchanged (only converted). Otherwise each output
    frame is a 128-tap windowed sinc (Blackman window, 512 fractional phases, cutoff 0.94 of the
    lower of the two Nyquist frequencies, unit gain at DC) centred on its input position; the
    output lags the input by 64 input frames until the final render, which flushes the tail so
    that the whole input yields llrint (received ÷ ratio) frames.

    Thread: the video encoder thread only. The constructor builds the 65,536-float table once
    per take; append grows the input queue; render allocates nothing. */
class TakeResampler
{
public:
    TakeResampler (double hostRate, double outputRate);

    /** Adds one stereo input frame. */
    void append (float left, float right);

    /** Writes up to maxFrames interleaved left/right 16-bit frames to out and returns how many.
        Without final it stops where the 64-frame look-ahead is not yet there; with final it
        runs to the end of the input. Every value with magnitude above 1 adds 1 to clipCount
        (clamped to ±32,767); NaN and infinities become 0 and are not counted. */
    int render (std::int16_t* out, int maxFrames, bool final, std::int64_t& clipCount);

    double getRatio() const noexcept { return ratio; }
    std::int64_t getReceived() const noexcept { return received; }
    std::int64_t getProduced() const noexcept { return produced; }
    /** Input frames still held (the history the next outputs need). */
    std::size_t getHeldFrames() const noexcept { return queue.size(); }

    /** One output value as 16 bits: non-finite → 0, clamped to ±1, × 32,767 rounded half away
        from zero; |value| > 1 adds 1 to clipCount. */
    static std::int16_t toInt16 (double value, std::int64_t& clipCount) noexcept;

    static constexpr int phases = 512, taps = 128;

private:
    struct Frame { float left, right; };

    double ratio;
    std::int64_t baseIndex = 0, received = 0, produced = 0;
    std::deque<Frame> queue;
    std::vector<float> table; // phases × taps; empty at ratio 1
};
} // namespace kestrimon
