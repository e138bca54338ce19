#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The LFO tables of one sub-block that the modulated reads combine with each destination's
    value. Rendered by the LFO pass at eight times the sample rate at the start of each
    sub-block of n samples (8n + 1 entries), then only read until the sub-block ends.

    Threads: sized by preparation (message thread, allocates); written and read only by the
    audio thread afterwards, never resized there. */
struct ModulationTables
{
    static constexpr int numLfos = 4;
    static constexpr int historySize = 16384;      // ring of (value, depth) pairs, 8x samples
    static constexpr int destinationCapacity = 3072; // room for more than the 2,947 destinations

    /** One LFO's contribution to one destination: the summed, ramped route amount. Gene
        destinations use `value` for the whole sub-block; others use the per-entry `curve` when
        the pass points it at one, else `value`. */
    struct RouteAmount
    {
        float value = 0.0f;
        const float* curve = nullptr;
    };

    std::array<std::vector<float>, numLfos> lfoValue;      // depth × wave, -depth..depth
    std::array<std::vector<float>, numLfos> lfoDepth;      // 0..1
    std::array<std::vector<float>, numLfos> lfoSyncWeight; // 0 free .. 1 host-synced
    std::array<std::vector<std::array<float, 2>>, numLfos> lfoHistory; // (value, depth) ring
    std::array<std::vector<RouteAmount>, numLfos> routeAmount;         // per destination
    int64_t lfoCounter = 0; // running 8x count at the start of the current sub-block

    /** The routes' combined scale and offset of a modulated destination at every 8x position
        k of the sub-block (0 <= k < routeTableEntries), for the reads that land on one: the
        values getRouteModulation gives there, computed once per sub-block instead of once per
        read. A destination's slot is ModulationDestination::routeTableSlot. Written by the
        audio thread after the LFO pass, before any read of the sub-block; then only read (by
        the audio thread and the real-time workers). */
    static constexpr int routeTableCapacity = 32; // as many as the routes can name at once
    std::vector<float> routeScale, routeOffset;   // routeTableCapacity × (8 × maxSubBlock) each
    int routeTableStride = 0;
    int routeTableEntries = 0;                    // 8n of the current sub-block
    int routeTableCount = 0;                      // slots in use, 0..routeTableCapacity
    std::array<int, routeTableCapacity> routeTableOwner {}; // destination of each slot in use
    std::array<float, routeTableCapacity> routeTableRaw {};           // the plain value at the build
    std::array<float, routeTableCapacity> routeTableRawNormalised {}; // and its normalised form

    // Written by the audio thread at the end of each LFO pass; the builder thread also reads
    // them (the last sub-block's values) without synchronisation, so they are relaxed atomics.
    std::array<std::atomic<bool>, destinationCapacity> blockModulated {};
    std::array<std::atomic<float>, destinationCapacity> blockValue {};

    /** Sizes every table for sub-blocks of at most maxSubBlock host samples and clears them.
        Message thread; allocates. */
    void prepare (int maxSubBlock, int numDestinations)
    {
        const auto entries = (size_t) (8 * std::max (maxSubBlock, 1) + 1);
        for (int l = 0; l < numLfos; ++l)
        {
            lfoValue[(size_t) l].assign (entries, 0.0f);
            lfoDepth[(size_t) l].assign (entries, 0.0f);
            lfoSyncWeight[(size_t) l].assign (entries, 0.0f);
            lfoHistory[(size_t) l].assign ((size_t) historySize, { 0.0f, 0.0f });
            routeAmount[(size_t) l].assign ((size_t) numDestinations, {});
        }
        lfoCounter = 0;
        routeTableStride = 8 * std::max (maxSubBlock, 1);
        routeScale.assign ((size_t) routeTableCapacity * (size_t) routeTableStride, 1.0f);
        routeOffset.assign ((size_t) routeTableCapacity * (size_t) routeTableStride, 0.0f);
        routeTableEntries = 0;
        routeTableCount = 0;
        for (auto& m : blockModulated)
            m.store (false, std::memory_order_relaxed);
        for (auto& v : blockValue)
            v.store (0.0f, std::memory_order_relaxed);
    }
};
