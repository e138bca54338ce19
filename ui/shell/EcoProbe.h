#pragma once

#include <cstdint>

/** The automatic ECO decision: measures presented frames per second in windows of at least
    one second and latches ECO on after two consecutive slow windows (below 30 frames per
    second) that follow an arming window. A gap of more than 2 s between calls, or a frame in
    which measuring is not permitted, starts over. Time is passed in (seconds), so tests drive
    the clock. Message thread; no allocation. */
class EcoProbe
{
public:
    /** Forgets everything, the latch included (a new ECO choice). */
    void reset() noexcept { *this = EcoProbe(); }

    /** One frame's decision for the automatic setting: true = ECO on. presentedFrames is the
        running count of frames that reached the screen. */
    bool decide (double now, int32_t presentedFrames, bool permitted) noexcept
    {
        if (latched)
            return true;
        if (! permitted)
        {
            windowStart = -1.0;
            return false;
        }
        if (windowStart < 0.0 || now - windowStart > 2.0)
        {
            windowStart = now;
            armed = false;
            slowWindows = 0;
        }
        const auto elapsed = now - windowStart;
        if (elapsed < 1.0)
            return false; // still measuring

        const auto rate = (double) (presentedFrames - framesAtStart) / elapsed;
        if (armed && rate < 30.0)
        {
            ++slowWindows;
            latched = slowWindows >= 2;
        }
        else
        {
            slowWindows = 0;
            latched = false;
        }
        armed = true;
        framesAtStart = presentedFrames;
        windowStart = now;
        return latched;
    }

    /** Stops measuring (the editor is hidden); the latch stays. */
    void pause() noexcept { windowStart = -1.0; }

    bool isArmed() const noexcept { return armed; }
    bool isLatched() const noexcept { return latched; }
    int32_t getSlowWindows() const noexcept { return slowWindows; }
    bool isMeasuring() const noexcept { return windowStart >= 0.0; }

private:
    double windowStart = -1.0;
    int32_t framesAtStart = 0;
    int32_t slowWindows = 0;
    bool armed = false, latched = false;
};
