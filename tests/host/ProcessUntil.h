#pragma once

#include "host/PluginHost.h"

#include <functional>

namespace kestrimon::test
{
/** Processes blocks of the host's prepared size, of quiet noise (±0.1) when noise is set, else
    of silence, until done() holds after a block; false after the hang guard. The builder and the
    audio side finish file jobs and captures when they finish, so callers wait for the event. */
inline bool processUntil (PluginHost& host, juce::Random& random, const std::function<bool()>& done, bool noise,
                          double hangGuardMs = 180000.0)
{
    const auto block = host.getPreparedBlockSize();
    juce::AudioBuffer<float> buffer (2, block);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + hangGuardMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        buffer.clear();
        for (int ch = 0; ch < 2 && noise; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
        host.process (buffer);
        if (done())
            return true;
        juce::Thread::sleep (1);
    }
    return false;
}
} // namespace kestrimon::test
