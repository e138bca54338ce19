#pragma once

#include "video/VideoReadbackRing.h"

#include <atomic>

namespace kestrimon::test
{
/** The driver's own calls, with the ways a driver can misbehave switched on by a test: fences
    held unsignalled, a failing fence wait, a failing mapping, contents lost while mapped, no
    fences at all. Counts the fences made. The switches are atomics: the test's thread sets
    them while the OpenGL thread reads them. */
struct ReadbackTestDriver : ReadbackDriver
{
    std::atomic<bool> noFences { false }, holdFences { false }, failFences { false }, failMapping { false }, loseContents { false };
    std::atomic<int> fencesMade { 0 };

    bool offersFences() const override { return ! noFences.load() && ReadbackDriver::offersFences(); }
    GLsync createFence() override
    {
        ++fencesMade;
        return ReadbackDriver::createFence();
    }
    GLenum pollFence (GLsync fence) override
    {
        if (failFences.load())
            return juce::gl::GL_WAIT_FAILED;
        if (holdFences.load())
            return juce::gl::GL_TIMEOUT_EXPIRED;
        return ReadbackDriver::pollFence (fence);
    }
    const void* mapPackBuffer (GLsizeiptr bytes) override
    {
        return failMapping.load() ? nullptr : ReadbackDriver::mapPackBuffer (bytes);
    }
    bool unmapPackBuffer() override
    {
        const auto unmapped = ReadbackDriver::unmapPackBuffer();
        return unmapped && ! loseContents.load();
    }
};
} // namespace kestrimon::test
