/*
 * Reads parameter values, with or without LFO modulation, and computes a destination's modulated
 * value at any position inside a sub-block. advanceModulation runs once per sub-block: it advances
 * the LFO clock, rebuilds the route tables and publishes each destination's end value.
 * getDestinationValueAt applies host automation lanes first and route modulation second. At whole
 * eighth positions it takes scale and offset from the route tables, and elsewhere it calls
 * getRouteModulation. The tables reproduce getRouteModulation's arithmetic step for step, so both
 * paths give the same bits. prepareDestinationRanges decides per destination whether the inline
 * range conversion can stand in for the parameter's own conversion.
 */
#include "core/KestrimonProcessor.h"
#include "core/DnaParameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float KestrimonProcessor::getRawParameter (const char* id) const noexcept
{
    // A null or unknown ID reads as 0.
    if (id == nullptr)
        return 0.0f;
    auto* cell = parameterValues.find (id);
    return cell != nullptr ? loadCell (*cell) : 0.0f;
}

void KestrimonProcessor::bindBlockCells()
{
    // A missing cell throws; a parameter that is not a destination gets index -1, and
    // readModulatedCell then reads only its cell.
    auto bind = [this] (NamedCell& c, const char* id)
    {
        c.cell = requireRawValue (id);
        c.destination = getDestinationIndex (id);
    };
    auto& b = blockCells;
    bind (b.mode, "mode");
    bind (b.shape, "shape");
    bind (b.sequence, "sequence");
    bind (b.division, "division");
    bind (b.divisionfeel, "divisionfeel");
    bind (b.seqclock, "seqclock");
    bind (b.seqdivision, "seqdivision");
    bind (b.seqfeel, "seqfeel");
    bind (b.seqrate, "seqrate");
    bind (b.soothe, "soothe");
    bind (b.lowsoothe, "lowsoothe");
    bind (b.subsoothe, "subsoothe");
    bind (b.x, "x");
    bind (b.y, "y");
    bind (b.z, "z");
    bind (b.rate, "rate");
    bind (b.depth, "depth");
    bind (b.release, "release");
    bind (b.seqsmooth, "seqsmooth");
    bind (b.mix, "mix");
    bind (b.harmonics, "harmonics");
    bind (b.output, "output");
    bind (b.evolve, "evolve");
    bind (b.wetunity, "wetunity");
    bind (b.evolvesingularity, "evolvesingularity");
    bind (b.globalbpmsync, "globalbpmsync");
    bind (b.evolvestepshuffle, "evolvestepshuffle");
    bind (b.evolvespectralhold, "evolvespectralhold");
    bind (b.vectorlevel, "vectorlevel");
    bind (b.evolvemix, "evolvemix");
    bind (b.evolvelisten, "evolvelisten");
    bind (b.wetoffsetsync, "wetoffsetsync");
    bind (b.wetoffset, "wetoffset");
    bind (b.wetoffsetdivision, "wetoffsetdivision");
}

float KestrimonProcessor::readModulatedCell (const NamedCell& c) const noexcept
{
    // The modulated value applies only while this sub-block flags the destination; otherwise the
    // plain cell is read.
    const int i = c.destination;
    if (i >= 0 && modulation.blockModulated[(size_t) i].load (std::memory_order_relaxed))
        return modulation.blockValue[(size_t) i].load (std::memory_order_relaxed);
    return loadCell (c.cell);
}

int KestrimonProcessor::getDestinationIndex (const char* id) const noexcept
{
    if (id == nullptr)
        return -1;
    auto* index = modulationDestinations.find (id);
    return index != nullptr ? *index : -1;
}

// Does the same as readModulatedCell, but looks both the index and the cell up by ID on each call.
float KestrimonProcessor::getModulatedParameter (const char* id) const noexcept
{
    const int i = getDestinationIndex (id);
    if (i >= 0 && modulation.blockModulated[(size_t) i].load (std::memory_order_relaxed))
        return modulation.blockValue[(size_t) i].load (std::memory_order_relaxed);
    return getRawParameter (id);
}

namespace modulated_reads
{
// A bit comparison, stricter than ==: -0 and +0 differ, and a NaN matches only its own bits.
inline bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace modulated_reads

double KestrimonProcessor::getDestinationValueAt (int i, double position, double value) const noexcept
{
    const auto& d = destinations[(size_t) i];
    // Callers pass NaN to ask for the parameter's stored value.
    if (! std::isfinite (value))
        value = loadCell (d.rawValue);

    // A moving host lane overrides the stored value at this position before modulation is applied.
    if (hostLanes.lanesMoving)
        if (const int lane = d.parameter->getParameterIndex(); hostLanes.isMoving (lane))
            value = hostLanes.getValueAt (lane, position, 0.0f);

    if (! d.modulated)
        return value;

    float scale, offset;
    const auto& range = d.range;
    const float plain = (float) value;
    float normalised;
    // On a table hit where the value has the cached raw bits, the cached normalised form is reused
    // and no conversion call is made.
    if (const int slot = readRouteTable (scale, offset, i, position); slot >= 0 && modulated_reads::sameBits (plain, modulation.routeTableRaw[(size_t) slot]))
    {
        normalised = modulation.routeTableRawNormalised[(size_t) slot];
    }
    else
    {
        // A table hit with a different value keeps the table's scale and offset, so only the
        // conversion is redone.
        if (slot < 0)
            getRouteModulation (scale, offset, i, position);
        normalised = range.exact ? range.to0to1 (plain) : d.parameter->convertTo0to1 (plain);
    }
    // For example, normalised 0.6, scale 0.8 and offset 0.3 give 0.78, which the next line keeps
    // inside 0 to 1.
    float m = normalised * scale + offset;
    m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
    return range.exact ? range.from0to1 (m) : d.parameter->convertFrom0to1 (m);
}

int KestrimonProcessor::readRouteTable (float& scale, float& offset, int i, double position) const noexcept
{
    const auto& tables = modulation;
    const int slot = destinations[(size_t) i].routeTableSlot;
    // The slot must be in use and owned by this destination, because slots are handed out again on
    // every sub-block.
    if (slot < 0 || slot >= tables.routeTableCount || tables.routeTableOwner[(size_t) slot] != i)
        return -1;

    // Only whole 8x positions of this sub-block: there the reads' fraction is exactly 0.
    const double p = position * 8.0;
    // For example, position 1.5 gives p 12, which is entry 12; position 1.3 gives 10.4, which is
    // not whole and so falls back.
    if (! (p >= 0.0 && p < (double) tables.routeTableEntries))
        return -1;
    const int k = (int) p;
    if ((double) k != p)
        return -1;

    const auto at = (size_t) slot * (size_t) tables.routeTableStride + (size_t) k;
    scale = tables.routeScale[at];
    offset = tables.routeOffset[at];
    return slot;
}

// Clears the previous owners' slots first, then gives slots to the modulated destinations the
// clock lists, in that order, until the capacity is full.
void KestrimonProcessor::buildRouteTables (int n) noexcept
{
    auto& tables = modulation;
    for (int s = 0; s < tables.routeTableCount; ++s)
        destinations[(size_t) tables.routeTableOwner[(size_t) s]].routeTableSlot = -1;
    tables.routeTableCount = 0;
    const int entries = 8 * n;
    // A sub-block of n samples needs 8 * n entries; if that exceeds the stride, the count becomes
    // 0 and no tables are built this time.
    tables.routeTableEntries = entries <= tables.routeTableStride ? entries : 0;

    int count = 0;
    const int* modulated = lfoClock.getModulatedDestinations (count);
    for (int c = 0; c < count && tables.routeTableEntries > 0; ++c)
    {
        const int i = modulated[c];
        auto& d = destinations[(size_t) i];
        // Genes are read once per sub-block; a table would cost more than it saves.
        if (! d.modulated || d.isDna || tables.routeTableCount == ModulationTables::routeTableCapacity)
            continue;

        const int slot = tables.routeTableCount++;
        tables.routeTableOwner[(size_t) slot] = i;
        d.routeTableSlot = slot;
        const auto at = (size_t) slot * (size_t) tables.routeTableStride;
        fillRouteTable (tables.routeScale.data() + at, tables.routeOffset.data() + at, d, i, tables.routeTableEntries);

        // Most reads pass the parameter's own value: its normalised form, once.
        const float raw = loadCell (d.rawValue);
        tables.routeTableRaw[(size_t) slot] = raw;
        tables.routeTableRawNormalised[(size_t) slot] = d.range.exact ? d.range.to0to1 (raw) : d.parameter->convertTo0to1 (raw);
    }
}

void KestrimonProcessor::fillRouteTable (float* __restrict scale, float* __restrict offset, const ModulationDestination& d,
                                         int i, int entries) const noexcept
{
    // Entry k is getRouteModulation at position k / 8: table index k, fraction exactly 0,
    // with every operation of that function in the same order (x + (y - x) * 0 included,
    // for the same bits), one LFO after another.
    const float t = 0.0f;
    std::fill_n (scale, entries, 1.0f);
    std::fill_n (offset, entries, 0.0f);

    for (int n = 0; n < d.lfoCount; ++n)
    {
        const auto l = (size_t) d.lfos[n];
        const float* __restrict values = modulation.lfoValue[l].data();
        const float* __restrict depths = modulation.lfoDepth[l].data();
        const auto& route = modulation.routeAmount[l][(size_t) i];
        const float* __restrict curve = route.curve;

        if (d.modulationDelay > 0.0)
        {
            const float* weights = modulation.lfoSyncWeight[l].data();
            const auto& h = modulation.lfoHistory[l];
            // The ring index wraps by masking with historySize - 1.
            const auto mask = (int64_t) ModulationTables::historySize - 1;
            // A whole delay (the latencies are whole samples) puts every read exactly on a
            // ring entry: the floor is the entry and the fraction +0, without the double maths.
            constexpr double exactLimit = 4503599627370496.0; // 2^52
            const double delay = d.modulationDelay;
            const bool wholeDelay = delay == std::floor (delay) && delay < exactLimit
                                    && (double) modulation.lfoCounter + (double) entries < exactLimit;
            // For example, with counter 1000 and delay 64, entry 3 reads ring positions 939 and
            // 940 at fraction 0.
            const int64_t wholeStart = wholeDelay ? modulation.lfoCounter - (int64_t) delay : 0;
            for (int k = 0; k < entries; ++k)
            {
                float v = values[k] + (values[k + 1] - values[k]) * t;
                float depth = depths[k] + (depths[k + 1] - depths[k]) * t;
                const float a = curve == nullptr ? route.value : curve[k] + (curve[k + 1] - curve[k]) * t;
                const float w = weights[k] + (weights[k + 1] - weights[k]) * t;
                // A weight above zero blends the live value and depth toward the delayed history.
                if (w > 0.0f)
                {
                    int64_t kFloor = wholeStart + k;
                    float f = 0.0f;
                    if (! wholeDelay)
                    {
                        const double q = (double) modulation.lfoCounter + (double) k + (double) t - delay;
                        const double qFloor = std::floor (q);
                        f = (float) (q - qFloor);
                        kFloor = (int64_t) qFloor;
                    }
                    const auto k0 = (size_t) (kFloor & mask);
                    const auto k1 = (size_t) ((kFloor + 1) & mask);
                    const float hv = h[k0][0] + (h[k1][0] - h[k0][0]) * f;
                    const float hd = h[k0][1] + (h[k1][1] - h[k0][1]) * f;
                    v = v + (hv - v) * w;
                    depth = depth + (hd - depth) * w;
                }
                // Each route narrows the range by |a| * depth and shifts it by half of that plus a
                // * v / 2. For example, a 0.5, depth 1 and v 1 give scale 0.5 and offset 0.5.
                scale[k] = scale[k] - std::abs (a) * depth;
                offset[k] = offset[k] + std::abs (a) * depth * 0.5f + a * v * 0.5f;
            }
        }
        else if (curve == nullptr)
        {
            const float a = route.value;
            for (int k = 0; k < entries; ++k)
            {
                const float v = values[k] + (values[k + 1] - values[k]) * t;
                const float depth = depths[k] + (depths[k + 1] - depths[k]) * t;
                scale[k] = scale[k] - std::abs (a) * depth;
                offset[k] = offset[k] + std::abs (a) * depth * 0.5f + a * v * 0.5f;
            }
        }
        else
        {
            for (int k = 0; k < entries; ++k)
            {
                const float v = values[k] + (values[k + 1] - values[k]) * t;
                const float depth = depths[k] + (depths[k + 1] - depths[k]) * t;
                const float a = curve[k] + (curve[k + 1] - curve[k]) * t;
                scale[k] = scale[k] - std::abs (a) * depth;
                offset[k] = offset[k] + std::abs (a) * depth * 0.5f + a * v * 0.5f;
            }
        }
    }
}

void KestrimonProcessor::prepareDestinationRanges()
{
    // Plain ranges are converted inline; a range is taken as plain only when it also gives the
    // call's bits across the whole range (a range with remapping functions does not).
    for (auto& d : destinations)
    {
        // Every destination starts without a range and without a table slot; parameters that are
        // neither float nor gene keep the empty range.
        d.range = {};
        d.routeTableSlot = -1;
        const bool floatParameter = dynamic_cast<juce::AudioParameterFloat*> (d.parameter) != nullptr;
        const bool gene = dynamic_cast<DnaParameter*> (d.parameter) != nullptr;
        if (! floatParameter && ! gene)
            continue;

        const auto& source = d.parameter->getNormalisableRange();
        PlainRangeConversion range;
        range.start = source.start;
        range.end = source.end;
        range.interval = source.interval;
        range.skew = source.skew;
        range.symmetricSkew = source.symmetricSkew;
        range.exact = true;
        // A gene's range is its own plain member, the same for all of them: probe one.
        if (gene && d.id != "dna1gene1")
        {
            d.range = range;
            continue;
        }
        // The inline conversion is used only if it gives the parameter's own bits.
        range.exact = matchesParameterConversion (range, *d.parameter);
        d.range = range;
    }
}

// Probes 273 proportions, from -8/256 to 264/256 in steps of 1/256, so values a little outside 0
// to 1 are checked too. At each one it compares from0to1, to0to1 of the resulting value, and
// to0to1 of the linear point between start and end, bit for bit.
bool KestrimonProcessor::matchesParameterConversion (const PlainRangeConversion& range, const juce::RangedAudioParameter& parameter) noexcept
{
    auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    constexpr int steps = 256;
    for (int k = -8; k <= steps + 8; ++k)
    {
        const float proportion = (float) k / (float) steps;
        const float plain = parameter.convertFrom0to1 (proportion);
        if (! same (range.from0to1 (proportion), plain))
            return false;
        const float between = range.start + (range.end - range.start) * proportion;
        if (! same (range.to0to1 (plain), parameter.convertTo0to1 (plain))
            || ! same (range.to0to1 (between), parameter.convertTo0to1 (between)))
            return false;
    }
    return true;
}

void KestrimonProcessor::getRouteModulation (float& scale, float& offset, int i, double position) const noexcept
{
    // An unmodulated destination gets scale 1 and offset 0, which leaves the value unchanged.
    scale = 1.0f;
    offset = 0.0f;
    const auto& d = destinations[(size_t) i];
    if (! d.modulated)
        return;

    // Table entry j and the fraction t toward j + 1, at eight times the rate.
    const double p = position * 8.0;
    // For example, position 2.3 gives p 18.4, so j is 18 and t is about 0.4.
    int j = (int) p; // toward zero
    if (j < 0)
        j = 0;
    // j is capped at 8 * subBlockLimit - 1; a position beyond that cap has its fraction clamped to
    // 1.
    j = std::min (j, std::max (8 * subBlockLimit - 1, 0));
    const float t = (float) juce::jlimit (0.0, 1.0, p - (double) j);

    auto lerp = [t] (const float* table, int index) { return table[index] + (table[index + 1] - table[index]) * t; };

    for (int n = 0; n < d.lfoCount; ++n)
    {
        const auto l = (size_t) d.lfos[n];
        float v = lerp (modulation.lfoValue[l].data(), j);
        float depth = lerp (modulation.lfoDepth[l].data(), j);

        const auto& route = modulation.routeAmount[l][(size_t) i];
        // Genes take the constant amount even when a curve exists; they never get a route table,
        // so the two paths cannot disagree for them.
        const float a = (d.isDna || route.curve == nullptr) ? route.value : lerp (route.curve, j);

        // A host-synced LFO is read as it was modulationDelay samples ago, so that it lines up
        // with the host's beat where the destination is heard; a free LFO is read as it is now.
        if (d.modulationDelay > 0.0)
        {
            const float w = lerp (modulation.lfoSyncWeight[l].data(), j);
            if (w > 0.0f)
            {
                const double q = (double) modulation.lfoCounter + (double) j + (double) t - d.modulationDelay;
                const double kFloor = std::floor (q);
                const float f = (float) (q - kFloor);
                const auto mask = (int64_t) ModulationTables::historySize - 1;
                const auto k0 = (size_t) ((int64_t) kFloor & mask);
                const auto k1 = (size_t) (((int64_t) kFloor + 1) & mask);
                const auto& h = modulation.lfoHistory[l];
                const float hv = h[k0][0] + (h[k1][0] - h[k0][0]) * f;
                const float hd = h[k0][1] + (h[k1][1] - h[k0][1]) * f;
                v = v + (hv - v) * w;
                depth = depth + (hd - depth) * w;
            }
        }

        scale = scale - std::abs (a) * depth;
        offset = offset + std::abs (a) * depth * 0.5f + a * v * 0.5f;
    }
}

bool KestrimonProcessor::isDestinationAnimated (int i) const noexcept
{
    const auto& d = destinations[(size_t) i];
    // A destination counts as animated when an LFO routes to it or its host lane is moving.
    return d.modulated || (hostLanes.lanesMoving && hostLanes.isMoving (d.parameter->getParameterIndex()));
}

bool KestrimonProcessor::isCornerTempoSynced (int corner) const noexcept
{
    // Global sync overrides each corner's own setting; an out-of-range corner reads as unsynced.
    if (readCell (blockCells.globalbpmsync) > 0.5f)
        return true;
    return corner >= 0 && corner < numCorners && loadCell (sampleSyncValues[(size_t) corner]) > 0.5f;
}

bool KestrimonProcessor::isSpectralHoldActive() const noexcept
{
    // Both the setting and the engine's ready flag must be set.
    return readCell (blockCells.evolvespectralhold) > 0.5f && evolveEngine->spectralHoldReady.load (std::memory_order_acquire);
}

void KestrimonProcessor::advanceModulation (int n, double ppqAtSubBlockStart, double bpm, bool playing, bool hasPosition) noexcept
{
    // The swing of the synced LFOs: the last sub-block's modulated value when an LFO moves it.
    const auto sw = (size_t) mainIndices.seqswing;
    // Read before the clock advances, so the swing comes from the previous sub-block's published
    // value.
    const float swing = modulation.blockModulated[sw].load (std::memory_order_relaxed)
                            ? modulation.blockValue[sw].load (std::memory_order_relaxed)
                            : loadCell (destinations[sw].rawValue);

    // Synced LFOs line up with the host position at the start of the sub-block.
    lfoClock.advance (n, ppqAtSubBlockStart, bpm, playing, hasPosition, swing, &hostLanes, lfoShapes, destinations, modulation);
    // Built after the advance, so the tables hold this sub-block's LFO values.
    buildRouteTables (n);
    lfoClock.publishBlockEnd (destinations, modulation, [this, n] (int i)
    {
        // Each destination's end value is taken at the last sample, n - 1, with NaN so the stored
        // value is the starting point.
        return getDestinationValueAt (i, n - 1, std::numeric_limits<double>::quiet_NaN());
    });

    for (int l = 0; l < numLfos; ++l)
        publishedLfoValues[(size_t) l].store (lfoClock.getLastOutput (l), std::memory_order_relaxed);
    // Set only after the LFO outputs above have been stored.
    modulationLive.store (true, std::memory_order_relaxed);
}

VectorMotionSettings KestrimonProcessor::getVectorMotionSettings() const noexcept
{
    const auto& b = blockCells;
    // Shape, mode and rate are read plain; x, y, z and depth take this sub-block's modulated
    // values.
    return makeVectorMotionSettings (vectorPaths.get(), readCell (b.shape), readCell (b.mode), readCell (b.rate),
                                     currentSampleRate.load (std::memory_order_relaxed), readModulatedCell (b.x),
                                     readModulatedCell (b.y), readModulatedCell (b.z), readModulatedCell (b.depth));
}
