#pragma once

/** One stereo sample frame: the left and right values of one sample instant, in the signal's
    own units (full scale 1). A plain value type; any thread. */
struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};
