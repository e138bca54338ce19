#include "state/EmbeddedAudioTexts.h"

EmbeddedAudioKey EmbeddedAudioKey::of (const juce::String& text, double samples, double rate)
{
    // The raw bytes: the string is held as UTF-8, and sizeInBytes is a plain strlen.
    const auto bytes = text.getCharPointer();
    return { ContentDigest::of (bytes.getAddress(), bytes.sizeInBytes() - 1), samples, rate };
}

void EmbeddedAudioTexts::remember (int corner, const EmbeddedAudioKey& key,
                                   const std::shared_ptr<const juce::AudioBuffer<float>>& audio)
{
    if (corner < 0 || corner >= numCorners || audio == nullptr)
        return;
    entries[(size_t) corner] = { true, key, audio };
}

bool EmbeddedAudioTexts::isKnown (const EmbeddedAudioKey& key) const noexcept
{
    return std::any_of (entries.begin(), entries.end(), [&key] (const Entry& e) { return e.valid && e.key == key; });
}

std::shared_ptr<const juce::AudioBuffer<float>> EmbeddedAudioTexts::findAudio (const EmbeddedAudioKey& key) const
{
    for (const auto& e : entries)
        if (e.valid && e.key == key)
            if (auto audio = e.audio.lock())
                return audio;
    return nullptr;
}

EmbeddedAudioKey EmbeddedAudioKeyCache::of (const juce::ValueTree& entry)
{
    const auto& value = entry["audio"];
    const auto text = value.toString();
    const auto samples = (double) entry.getProperty ("samples", 0.0);
    const auto rate = (double) entry.getProperty ("rate", 0.0);
    // Only a string property shares its bytes with the tree; any other value's text is a
    // temporary whose address a later temporary may take.
    if (! value.isString())
        return EmbeddedAudioKey::of (text, samples, rate);

    const auto* address = text.getCharPointer().getAddress();
    for (const auto& [known, digest] : digests)
        if (known == address)
            return { digest, samples, rate };
    auto key = EmbeddedAudioKey::of (text, samples, rate);
    digests.emplace_back (address, key.text);
    return key;
}
