// TEMPORARY stand-in for the audio side of the Evolve buffer hand-over, which is being built on
// another branch. Delete this file when EvolveEngine::exchangeEvolveBuffer lands for real.
//
// Until then no pending buffer is ever served: a file job that hands one over waits until
// preparation or deactivation cancels it. Tests look for kestrimonEvolveBufferExchangeStub
// (through a weak reference) and skip what needs the real hand-over.

#include "evolve/EvolveEngine.h"

extern "C"
{
extern const bool kestrimonEvolveBufferExchangeStub;
const bool kestrimonEvolveBufferExchangeStub = true;
}

bool EvolveEngine::exchangeEvolveBuffer() noexcept
{
    return false; // not served yet
}
