/*
 * Runs every host test with user folders isolated and errors from other clients' windows ignored,
 * and with JUCE's GUI side initialised for the whole run.
 */
#include "support/TestHome.h"
#include "tools/ForeignWindowErrors.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    kestrimon::test::isolateUserFolders();
    kestrimon::tools::ignoreErrorsOnOtherClientsWindows();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
