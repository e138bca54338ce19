#include "host/PluginHost.h"

#include <gtest/gtest.h>

// What a DAW sees of the parameters: the processor's 4,169 in layout order, then the
// wrapper's own "Bypass".
TEST (PluginParameters, HostSeesTheLayoutThenBypass)
{
    kestrimon::test::PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();

    const auto& params = host.plugin().getParameters();
    ASSERT_EQ (params.size(), 4170);
    EXPECT_EQ (params.getFirst()->getName (100), "Vector X");
    EXPECT_EQ (params[4168]->getName (100), "Fish 256 DNA Size");
    EXPECT_EQ (params.getLast()->getName (100), "Bypass");

    ASSERT_NE (host.findParameter ("x"), nullptr);
    ASSERT_NE (host.findParameter ("dna256gene11"), nullptr);

    // A gene set by the host reads back through the plug-in's text conversion.
    auto* gene = host.findParameter ("dna5gene2");
    ASSERT_NE (gene, nullptr);
    gene->setValueNotifyingHost (0.25f);
    EXPECT_EQ (gene->getText (gene->getValue(), 16), "-0.500");
}
