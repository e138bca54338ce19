#include "core/KestrimonProcessor.h"
#include "engine/StretchEngine.h"

/*  The audio side of the corners: the real-time task pool's row body and the promotion of
    impulses that the builder prepares. Audio thread and real-time workers only: nothing here
    locks, allocates or frees. */

void KestrimonProcessor::runRealtimeRow (int) noexcept
{
    // No batch is kicked until the render step drives the corner rows.
}
