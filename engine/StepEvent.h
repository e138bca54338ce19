#pragma once

#include <cstdint>

/** The sequencer's record for one host-rate sample, built by the render step and delayed by
    the mix and wet oversamplers' latency so that it reaches the step actions together with the
    audio it belongs to. A default-constructed record is the cleared one (the render step's
    ring is filled with it at preparation). A plain value type; the audio thread only. */
struct StepEvent
{
    std::int32_t mode = 0;          // value of the current step, 0..19 (0..7 corners, 8..19 actions)
    std::int32_t step = 0;          // index of the current step, 0..15
    std::int32_t previousMode = -1; // value of the step before, 0..19; −1 = not given
    std::int32_t nextMode = -1;     // value of the step after, 0..19; −1 = not given
    std::int32_t targetCorner = 0;  // corner that Throw feeds
    float smooth = 0.0f;            // sequencer Smooth at this sample, 0..1
    std::int64_t cycle = 0;         // sequence cycle; (step, cycle) identifies one occurrence
    double position = 0.0;          // position inside the step, 0..1
    double stepSeconds = 0.125;     // duration of the step in seconds
    bool running = false;           // the sequencer is on and the plug-in is not bypassed
};

/** The step values that name actions (0..7 name corners). */
namespace StepValue
{
    enum : std::int32_t
    {
        hold = 8,
        space = 9,
        repeat = 10,
        vectorSpace = 11,
        catchAction = 12,
        throwAction = 13,
        reverse = 14,
        orbit = 15,
        prism = 16,
        melt = 17,
        lift = 18,
        ground = 19
    };
}
