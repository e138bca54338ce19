#pragma once

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

/** A Radiance RGBE file with new-style (per-channel run-length) scanlines, decoded into linear
    float RGB. Immutable once decoded: the bundled studio is decoded once per process and shared
    by every editor's vector pad.

    Threads: any; decodeRadianceHDR allocates the pixels. */
struct EnvironmentMapImage
{
    static constexpr int maxWidth = 4096, maxHeight = 2048, minWidth = 8;

    /** Decodes the bytes into pixels; true when the whole picture decoded. Reads nothing outside
        [data, data + size). On failure errorText holds the first failed check's sentence and
        hasData stays false. */
    bool decodeRadianceHDR (const void* data, size_t size);

    /** The bundled studio picture, decoded by the first call (from any thread; a concurrent call
        waits for it) and shared until the plug-in unloads. */
    static std::shared_ptr<const EnvironmentMapImage> bundledStudio();

    juce::String errorText;
    int width = 0, height = 0;
    std::vector<float> pixels; // width × height × 3, top row first
    bool hasData = false;
};

/** The studio picture the vector pad's glass reflects, uploaded as an OpenGL texture on first
    use. Without a decoded picture (none given, or a failed decode) the environment is flat grey;
    the pad never fails to draw because of it.

    Threads: construct on the message thread; bind and releaseTexture on the OpenGL render thread
    (bind creates the texture once). */
class EnvironmentMapTexture
{
public:
    explicit EnvironmentMapTexture (std::shared_ptr<const EnvironmentMapImage> picture = {})
        : image (std::move (picture)) {}

    /** Binds the texture to the active texture unit of the current context, creating it on the
        first call (the decoded picture, or one grey texel without one). */
    void bind();

    /** Deletes the texture (call with its context current); the next bind creates it again. */
    void releaseTexture();

    bool isReady() const noexcept { return ready.load(); }

private:
    std::shared_ptr<const EnvironmentMapImage> image;
    GLuint texture = 0;
    std::atomic<bool> ready { false };
};
