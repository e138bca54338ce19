// The strip under the sequence grid in a real host: a damaged preset loaded from the main menu
// says so there, beside the version and latency readout.

#include "DrivenEditor.h"
#include "HostEditorSupport.h"
#include "host/PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

using namespace kestrimon::test;

namespace host_status_strip_test
{
namespace
{
/** Pixels of a design-canvas rectangle of a window shot that differ from `background` by more
    than anti-aliasing's faintest edge. */
int inkIn (const juce::Image& shot, juce::Rectangle<float> design, juce::Colour background)
{
    const auto area = (design * ((float) shot.getWidth() / 1400.0f)).toNearestInt();
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = shot.getPixelAt (x, y);
            ink += std::max ({ std::abs ((int) p.getRed() - (int) background.getRed()), std::abs ((int) p.getGreen() - (int) background.getGreen()),
                               std::abs ((int) p.getBlue() - (int) background.getBlue()) }) > 40 ? 1 : 0;
        }
    return ink;
}
} // namespace

TEST (HostStatusStrip, ADamagedPresetLoadedFromTheMainMenuSaysSoUnderTheGrid)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    host.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);

    // Random bytes under a preset's name.
    const auto folder = juce::File::createTempFile ("kestrimon-damaged");
    ASSERT_TRUE (folder.createDirectory());
    const auto damaged = folder.getChildFile ("bad.ktpreset");
    {
        juce::MemoryBlock bytes (4096);
        juce::Random (59).fillBitsRandomly (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    const auto path = damaged.getFullPathName();
    const char* answers[] = { path.toRawUTF8() };
    ASSERT_TRUE (hooks->setChooserAnswers (answers, 1));

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    const juce::Rectangle<float> strip (28.0f, 974.0f, 1344.0f, 26.0f);
    const auto readout = strip.withWidth (230.0f), middle = strip.withSizeKeepingCentre (700.0f, 26.0f);
    const auto before = driven.shot();
    const auto scale = (float) before.getWidth() / 1400.0f;
    // The strip's own background, between the readout and the sentence's box.
    const auto background = before.getPixelAt (juce::roundToInt (300.0f * scale), juce::roundToInt (987.0f * scale));
    EXPECT_GT (inkIn (before, readout, background), 20) << "no version and latency readout";
    EXPECT_EQ (inkIn (before, middle, background), 0) << "a sentence before anything failed";

    char status[1024] {};
    ASSERT_TRUE (driven.chooseFromMainMenu ("Load preset..."));
    ASSERT_TRUE (driven.waitFor ([&] {
        block.clear();
        host.process (block);
        return hooks->getFileJobState (status, (int) sizeof status) == 0 && juce::String (status).isNotEmpty();
    })) << status;
    EXPECT_FALSE (juce::String (status).startsWith ("Loaded")) << status;

    juce::Image after;
    EXPECT_TRUE (driven.waitFor ([&] { after = driven.shot(); return inkIn (after, middle, background) > 30; }))
        << "the failure \"" << status << "\" shows nowhere under the grid";
    EXPECT_GT (inkIn (after, readout, background), 20);
    savePng (after, "host-editor-damaged-preset.png");

    ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));
    folder.deleteRecursively();
}
} // namespace host_status_strip_test
