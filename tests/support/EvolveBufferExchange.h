#pragma once

#include "evolve/EvolveEngine.h"

// Defined only by the temporary stand-in of the audio side's buffer hand-over.
extern "C"
{
extern const bool kestrimonEvolveBufferExchangeStub __attribute__ ((weak));
}

namespace kestrimon::test
{
/** True when the audio side really serves Evolve buffer hand-overs (the stand-in is gone), so
    that a file job with captured audio can complete. Taking the member's address links in
    whichever file defines it. */
inline bool evolveBufferExchangeServes() noexcept
{
    bool (EvolveEngine::* volatile serve)() noexcept = &EvolveEngine::exchangeEvolveBuffer;
    (void) serve;
    return &kestrimonEvolveBufferExchangeStub == nullptr;
}
} // namespace kestrimon::test
