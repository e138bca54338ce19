#pragma once

#include <cmath>

/** One step of a critically damped spring towards target over dt seconds with time T (rate
    2/T). The exact solution over dt, so a long frame never overshoots or oscillates.
    Any thread; no allocation. */
inline void springStep (float& value, float& velocity, float target, float dt, float time) noexcept
{
    const auto omega = 2.0f / time;
    const auto d = value - target;
    const auto n = (d * omega + velocity) * dt;
    const auto e = std::exp (-omega * dt);
    value = (n + d) * e + target;
    velocity = (velocity - n * omega) * e;
}
