#pragma once

#include "engine/ContentDigest.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

/*  The "audio" texts of the host state's "IR" entries that the corners hold now.

    Hosts read the state they were just given, or wrote a moment ago, again and again: on every
    undo, preset switch and project load, and a conformance checker thousands of times in a row.
    Checking and decoding an embedded impulse (up to 24.6 million characters) each time is most
    of such a read. This remembers, per corner, the digest of the last text the state reader or
    writer exchanged with it and the audio that text stands for: a text met again passes the
    check without being decoded again, and a corner gets the audio it already holds instead of
    a decoded copy. A corner changed in any other way (a file, an undo, a factory impulse) no
    longer holds the remembered buffer, so its text is decoded as before.

    Threads: message or builder thread, under the processor's corners lock. Holds weak
    references only: remembering never keeps audio alive.
*/

/** What identifies an embedded impulse text: the digest of the "audio" text's bytes with the
    entry's "samples" and "rate" (the numbers its check reads). */
struct EmbeddedAudioKey
{
    ContentDigest text;
    double samples = 0.0, rate = 0.0;

    bool operator== (const EmbeddedAudioKey& other) const noexcept
    {
        return text == other.text && samples == other.samples && rate == other.rate;
    }

    /** The key of the text `text` for an entry with these numbers (one pass over the text,
        about 0.1 ms per MB). Any thread. */
    static EmbeddedAudioKey of (const juce::String& text, double samples, double rate);
};

class EmbeddedAudioTexts
{
public:
    static constexpr int numCorners = 8;

    /** Corner 0..7 holds `audio` (2 channels), which is what a text with `key` decodes to, and
        that text passes readEmbeddedImpulse. */
    void remember (int corner, const EmbeddedAudioKey& key, const std::shared_ptr<const juce::AudioBuffer<float>>& audio);

    /** True when a text with this key was remembered: it passes readEmbeddedImpulse. */
    bool isKnown (const EmbeddedAudioKey& key) const noexcept;

    /** The audio a text with this key decodes to, while anything still holds it; else null. */
    std::shared_ptr<const juce::AudioBuffer<float>> findAudio (const EmbeddedAudioKey& key) const;

private:
    struct Entry
    {
        bool valid = false;
        EmbeddedAudioKey key;
        std::weak_ptr<const juce::AudioBuffer<float>> audio;
    };
    std::array<Entry, numCorners> entries;
};

/** The keys of one state read's entries, each text digested once although the check and the
    reader both ask: a text is found again by the address of its bytes, which the string's
    copies share and the tree keeps alive for the read. One thread. */
class EmbeddedAudioKeyCache
{
public:
    EmbeddedAudioKey of (const juce::ValueTree& entry);

private:
    std::vector<std::pair<const char*, ContentDigest>> digests;
};
