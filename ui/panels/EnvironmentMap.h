#pragma once

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstddef>
#include <vector>

/** The studio picture the vector pad's glass reflects: a Radiance RGBE file with new-style
    (per-channel run-length) scanlines, decoded once into linear float RGB and uploaded as an
    OpenGL texture on first use. A failed decode leaves a flat grey environment; the pad never
    fails to draw because of it.

    Threads: decodeRadianceHDR on the message thread before the pad shows (allocates the
    pixels); bind on the OpenGL render thread (creates the texture once). */
class EnvironmentMapTexture
{
public:
    static constexpr int maxWidth = 4096, maxHeight = 2048, minWidth = 8;

    /** Decodes the bytes into pixels; true when the whole picture decoded. Reads nothing outside
        [data, data + size). On failure errorText holds the first failed check's sentence and
        hasData stays false. */
    bool decodeRadianceHDR (const void* data, size_t size);

    /** Binds the texture to the active texture unit of the current context, creating it on the
        first call (the decoded picture, or one grey texel without one). */
    void bind();

    /** Deletes the texture (call with its context current); the next bind creates it again. */
    void releaseTexture();

    bool isReady() const noexcept { return ready.load(); }

    juce::String errorText;
    int width = 0, height = 0;
    std::vector<float> pixels; // width × height × 3, top row first
    bool hasData = false;

private:
    GLuint texture = 0;
    std::atomic<bool> ready { false };
};
