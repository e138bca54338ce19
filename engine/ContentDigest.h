#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <memory>

/*  A 128-bit digest of bytes (XXH3-128), for the process's content-keyed tables: prepared
    products made from equal samples are found again by the digest of those samples. It is a
    fast non-cryptographic hash: an accidental match of different contents has a chance of
    about 2^-128, which is what these tables rely on (they hold only products of audio the user
    already chose to play).

    Any thread but the audio thread (the running state allocates once); about 0.1 ms per MB. */
struct ContentDigest
{
    std::uint64_t low = 0, high = 0;

    bool operator== (const ContentDigest& other) const noexcept { return low == other.low && high == other.high; }
    bool operator!= (const ContentDigest& other) const noexcept { return ! (*this == other); }

    /** The digest of `size` bytes at `data`. */
    static ContentDigest of (const void* data, std::size_t size);
};

/** Feeds values and buffers into one digest, in order. Allocates its state (a few hundred
    bytes); off the audio thread. */
class ContentDigestBuilder
{
public:
    ContentDigestBuilder();
    ~ContentDigestBuilder();

    ContentDigestBuilder (const ContentDigestBuilder&) = delete;
    ContentDigestBuilder& operator= (const ContentDigestBuilder&) = delete;

    void addBytes (const void* data, std::size_t size);

    /** Channel count, length and every channel's samples (a buffer marked clear reads as its
        zeros, which is what its samples hold). */
    void addBuffer (const juce::AudioBuffer<float>& buffer);

    template <typename Value>
    void addValue (const Value& value) { addBytes (&value, sizeof (Value)); }

    ContentDigest getDigest() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
