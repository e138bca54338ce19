#include "core/KestrimonProcessor.h"

#include <cmath>

float KestrimonProcessor::getRawParameter (const char* id) const noexcept
{
    if (id == nullptr)
        return 0.0f;
    auto* cell = parameterValues.find (id);
    return cell != nullptr ? loadCell (*cell) : 0.0f;
}

int KestrimonProcessor::getDestinationIndex (const char* id) const noexcept
{
    if (id == nullptr)
        return -1;
    auto* index = modulationDestinations.find (id);
    return index != nullptr ? *index : -1;
}

float KestrimonProcessor::getModulatedParameter (const char* id) const noexcept
{
    const int i = getDestinationIndex (id);
    if (i >= 0 && modulation.blockModulated[(size_t) i].load (std::memory_order_relaxed))
        return modulation.blockValue[(size_t) i].load (std::memory_order_relaxed);
    return getRawParameter (id);
}

double KestrimonProcessor::getDestinationValueAt (int i, double position, double value) const noexcept
{
    const auto& d = destinations[(size_t) i];
    if (! std::isfinite (value))
        value = loadCell (d.rawValue);

    if (hostLanes.lanesMoving)
        if (const int lane = d.parameter->getParameterIndex(); hostLanes.isMoving (lane))
            value = hostLanes.getValueAt (lane, position, 0.0f);

    if (! d.modulated)
        return value;

    float scale, offset;
    getRouteModulation (scale, offset, i, position);
    float m = d.parameter->convertTo0to1 ((float) value) * scale + offset;
    m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
    return d.parameter->convertFrom0to1 (m);
}

void KestrimonProcessor::getRouteModulation (float& scale, float& offset, int i, double position) const noexcept
{
    scale = 1.0f;
    offset = 0.0f;
    const auto& d = destinations[(size_t) i];
    if (! d.modulated)
        return;

    // Table entry j and the fraction t toward j + 1, at eight times the rate.
    const double p = position * 8.0;
    int j = (int) p; // toward zero
    if (j < 0)
        j = 0;
    j = std::min (j, std::max (8 * subBlockLimit - 1, 0));
    const float t = (float) juce::jlimit (0.0, 1.0, p - (double) j);

    auto lerp = [t] (const float* table, int index) { return table[index] + (table[index + 1] - table[index]) * t; };

    for (int n = 0; n < d.lfoCount; ++n)
    {
        const auto l = (size_t) d.lfos[n];
        float v = lerp (modulation.lfoValue[l].data(), j);
        float depth = lerp (modulation.lfoDepth[l].data(), j);

        const auto& route = modulation.routeAmount[l][(size_t) i];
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
    return d.modulated || (hostLanes.lanesMoving && hostLanes.isMoving (d.parameter->getParameterIndex()));
}

bool KestrimonProcessor::isCornerTempoSynced (int corner) const noexcept
{
    if (auto* global = parameterValues.find ("globalbpmsync"); global != nullptr && loadCell (*global) > 0.5f)
        return true;
    return corner >= 0 && corner < numCorners && loadCell (sampleSyncValues[(size_t) corner]) > 0.5f;
}

bool KestrimonProcessor::isSpectralHoldActive() const noexcept
{
    auto* hold = parameterValues.find ("evolvespectralhold");
    return hold != nullptr && loadCell (*hold) > 0.5f && evolveEngine->spectralHoldReady.load (std::memory_order_acquire);
}

void KestrimonProcessor::advanceModulation (int n, double ppqAtSubBlockStart, double bpm, bool playing, bool hasPosition) noexcept
{
    // The swing of the synced LFOs: the last sub-block's modulated value when an LFO moves it.
    const auto sw = (size_t) mainIndices.seqswing;
    const float swing = modulation.blockModulated[sw].load (std::memory_order_relaxed)
                            ? modulation.blockValue[sw].load (std::memory_order_relaxed)
                            : loadCell (destinations[sw].rawValue);

    // Synced LFOs line up with the host position at the start of the sub-block.
    lfoClock.advance (n, ppqAtSubBlockStart, bpm, playing, hasPosition, swing, &hostLanes, lfoShapes, destinations, modulation);
    lfoClock.publishBlockEnd (destinations, modulation, [this, n] (int i)
    {
        return getDestinationValueAt (i, n - 1, std::numeric_limits<double>::quiet_NaN());
    });

    for (int l = 0; l < numLfos; ++l)
        publishedLfoValues[(size_t) l].store (lfoClock.getLastOutput (l), std::memory_order_relaxed);
    modulationLive.store (true, std::memory_order_relaxed);
}

VectorMotionSettings KestrimonProcessor::getVectorMotionSettings() const noexcept
{
    return makeVectorMotionSettings (vectorPaths.get(), getRawParameter ("shape"), getRawParameter ("mode"),
                                     getRawParameter ("rate"), currentSampleRate.load (std::memory_order_relaxed),
                                     getModulatedParameter ("x"), getModulatedParameter ("y"),
                                     getModulatedParameter ("z"), getModulatedParameter ("depth"));
}
