#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

/** A parameter's plain normalisable range (start, end, step, skew; no remapping functions),
    converted with the very operations, in the same order, as RangedAudioParameter's
    convertTo0to1 and convertFrom0to1 on such a range: the same bits without the virtual call
    and the range's function checks. `exact` is false for ranges that keep the call (custom
    remapping, choices, integers, switches). Pure; any thread. */
struct PlainRangeConversion
{
    float start = 0.0f, end = 1.0f, interval = 0.0f, skew = 1.0f;
    bool symmetricSkew = false;
    bool exact = false;

    static float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }

    float snap (float v) const noexcept
    {
        if (interval > 0.0f)
            v = start + interval * std::floor ((v - start) / interval + 0.5f);
        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    }

    float to0to1 (float v) const noexcept
    {
        v = snap (v);
        const float proportion = clamp01 ((v - start) / (end - start));
        if (skew == 1.0f)
            return proportion;
        if (! symmetricSkew)
            return std::pow (proportion, skew);
        const float distanceFromMiddle = 2.0f * proportion - 1.0f;
        return (1.0f + std::pow (std::abs (distanceFromMiddle), skew) * (distanceFromMiddle < 0.0f ? -1.0f : 1.0f)) / 2.0f;
    }

    float from0to1 (float proportion) const noexcept
    {
        proportion = clamp01 (clamp01 (proportion));
        if (! symmetricSkew)
        {
            if (skew != 1.0f && proportion > 0.0f)
                proportion = std::exp (std::log (proportion) / skew);
            return snap (start + (end - start) * proportion);
        }
        float distanceFromMiddle = 2.0f * proportion - 1.0f;
        if (skew != 1.0f && distanceFromMiddle != 0.0f)
            distanceFromMiddle = std::exp (std::log (std::abs (distanceFromMiddle)) / skew) * (distanceFromMiddle < 0.0f ? -1.0f : 1.0f);
        return snap (start + (end - start) / 2.0f * (1.0f + distanceFromMiddle));
    }
};

/** One parameter that an LFO route can move. The list of them is built once by the
    processor's constructor; the per-sub-block fields are written by the LFO pass on the audio
    thread and read there until the end of the sub-block. */
struct ModulationDestination
{
    int lfos[4] {};                                 // LFOs (0..3) moving this destination in this sub-block
    int lfoCount = 0;                               // valid entries of lfos
    juce::String id;                                // the parameter ID
    juce::RangedAudioParameter* parameter = nullptr; // not owned
    float* rawValue = nullptr;                      // the ID's cell in ParameterValueMap
    double modulationDelay = 0.0;                   // latency compensation, samples at 8x the rate
    bool modulated = false;                         // some route moves it in this sub-block
    bool isDna = false;                             // the ID begins with "dna"
    PlainRangeConversion range;                     // the parameter's range, when it is plain
    int routeTableSlot = -1;                        // its route table this sub-block, -1 none
};

/** ID → cell and ID → destination index maps. Keys are views of ID texts owned by the
    parameters (or by the destination records), so they stay valid for the processor's lifetime.
    Built once at construction, then only read: any thread may look up without a lock, and a
    lookup never allocates. */
template <typename Value>
class ParameterIdMap
{
public:
    ParameterIdMap() : map (16) {}

    void insert (std::string_view id, Value value) { map.emplace (id, value); }

    /** nullptr when the ID is not in the map. */
    const Value* find (std::string_view id) const noexcept
    {
        auto it = map.find (id);
        return it != map.end() ? &it->second : nullptr;
    }

    bool contains (std::string_view id) const noexcept { return map.find (id) != map.end(); }
    size_t size() const noexcept { return map.size(); }

private:
    std::unordered_map<std::string_view, Value> map;
};

/** Parameter ID → the float cell holding its plain value (for genes, the Evolve gene table). */
using ParameterValueMap = ParameterIdMap<float*>;

/** Destination ID → index into the processor's `destinations`. */
using ModulationDestinationMap = ParameterIdMap<int>;

/** Reads a parameter's value cell. The cells are written by the host, the editor and the
    framework on other threads (the framework's as std::atomic<float>, the genes by atomic
    exchange): a relaxed 32-bit load sees the old or the new value, never a torn one, and
    costs a plain load. Any thread; no allocation. */
inline float loadCell (const float* cell) noexcept
{
    const auto bits = __atomic_load_n (reinterpret_cast<const uint32_t*> (cell), __ATOMIC_RELAXED);
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

/** Writes a parameter's value cell with a relaxed 32-bit store (state reading, tests). */
inline void storeCell (float* cell, float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    __atomic_store_n (reinterpret_cast<uint32_t*> (cell), bits, __ATOMIC_RELAXED);
}

inline std::string_view idView (const juce::String& id) noexcept
{
    return { id.toRawUTF8(), id.getNumBytesAsUTF8() };
}
