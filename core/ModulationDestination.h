#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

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
