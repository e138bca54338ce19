#pragma once

#include "ui/design/ShapeHelpers.h"
#include <functional>

namespace design
{
/** Where an animation reads the time, in seconds. Empty means the high-resolution millisecond
    counter (design::nowSeconds); tests pass a function of their own and step it. */
using AnimationClock = std::function<double()>;

inline double readClock (const AnimationClock& clock) { return clock ? clock() : nowSeconds(); }
} // namespace design
