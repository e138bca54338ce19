/*
 * Checks that the processor accepts a bus layout only when its single input and its single output
 * are both stereo, comparing checkBusesLayoutSupported with the expected answer for each
 * one-input, one-output case.
 */
#include "core/KestrimonProcessor.h"

#include <gtest/gtest.h>

TEST (BusLayout, OnlyStereoInAndOutIsSupported)
{
    KestrimonProcessor processor (false);
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool supported; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        // Declared inside the loop so each case starts empty; otherwise the buses added by earlier
        // cases would pile up in the same layout.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported);
    }
}
