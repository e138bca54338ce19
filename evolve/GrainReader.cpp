#include "evolve/GrainReader.h"

GrainKernels GrainKernels::select() noexcept
{
    return { selectWeightedBandDotKernel(), selectDualDotKernel(), selectCrossfadeKernel(), &getSincTable() };
}
