#include "support/TestHome.h"
#include "tools/ForeignWindowErrors.h"
#include "ui/design/Palette.h"
#include "ui/shell/InterfaceSettings.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// Editor tests run on a real X server (Xvfb with Mesa's software OpenGL, started by the test
// script). The interface settings are written first with ECO mode pinned on, because the
// software renderer is slower than the automatic ECO switch expects.
int main (int argc, char** argv)
{
    kestrimon::test::isolateUserFolders();
    kestrimon::tools::ignoreErrorsOnOtherClientsWindows();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    writeEcoModeSetting (ecoOn);
    design::darkModeSetting(); // the process-wide caches are filled before any test rewrites the file
    return RUN_ALL_TESTS();
}
