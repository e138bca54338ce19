#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/KestrimonLook.h"
#include "ui/shell/EditorGLEffects.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/KestrimonEditor.h"
#include "tests/support/GLTestContext.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

namespace
{
void requestRegion (editor::Transitions& t, int slot, juce::Rectangle<float> area, float progress)
{
    auto& s = t.regions[(size_t) slot];
    s.area = area;
    s.progress.store (progress);
    s.requests.fetch_add (1);
}
} // namespace

// The editor's transition state drives the real passes: a new request starts the slot, its
// progress follows the editor's clock, and the layer's units are the area's.
TEST (EditorGLEffects, RegionRequestsCrossFadeInTheLayersUnits)
{
    KestrimonLook look;
    EditorGLEffects effects (look);
    editor::Transitions transitions;
    juce::Component layer;
    layer.setSize (200, 100);
    const auto blue = juce::Colour (0xff0000ff), green = juce::Colour (0xff00ff00);
    juce::Colour inside, outside;
    bool drawnBeforeAnyFrame = true, drawnMidway = false;

    ASSERT_TRUE (GLTestContext().run ([&] (juce::OpenGLContext& context)
    {
        GLTarget scene (context, 200, 100);
        auto frame = [&] (juce::Colour colour)
        {
            auto low = scene.graphics();
            juce::Graphics g (*low);
            g.fillAll (colour);
            effects.regionTransitionPass (g, layer, transitions);
        };
        frame (blue); // keeps the first frame as the next request's old picture
        drawnBeforeAnyFrame = effects.getRegionTransition().wasDrawn (1);
        requestRegion (transitions, 1, { 20.0f, 20.0f, 100.0f, 60.0f }, 0.5f);
        frame (green);
        drawnMidway = effects.getRegionTransition().wasDrawn (1);
        inside = scene.pixel (70, 50);
        outside = scene.pixel (170, 50);
        effects.releaseAll();
    }));
    EXPECT_FALSE (drawnBeforeAnyFrame);
    EXPECT_TRUE (drawnMidway);
    EXPECT_GT (inside.getBlue(), 40); // half way: the old blue and the new green both show
    EXPECT_GT (inside.getGreen(), 40);
    EXPECT_LE (channelDistance (outside, green), 2); // outside the area only the new frame
    EXPECT_FALSE (effects.getRegionTransition().hasTextures());
}

// In the open editor with ECO off the passes run on every frame (the window pass keeps the last
// frame for a theme cross-fade); ECO on releases them at the next paint.
TEST (EditorGLEffects, RunInTheEditorWithEcoOffAndAreReleasedByEco)
{
    KestrimonProcessor processor { false };
    processor.editorWidth.store (1120);
    std::unique_ptr<KestrimonEditor> e (static_cast<KestrimonEditor*> (processor.createEditor()));
    e->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    e->setVisible (true);
    auto* effects = dynamic_cast<EditorGLEffects*> (e->getEffectPasses());
    ASSERT_NE (effects, nullptr);

    e->setEcoModeSetting (ecoOff);
    ASSERT_TRUE (waitUntil ([&] { return ! e->isEcoActive() && effects->getWindowTransition().hasTextures(); }, 180.0))
        << "frames: " << e->getPresentedFrames();

    e->setEcoModeSetting (ecoOn);
    ASSERT_TRUE (waitUntil ([&] { return e->isEcoActive() && ! effects->getWindowTransition().hasTextures()
                                         && ! effects->getRegionTransition().hasTextures(); }));
    e->removeFromDesktop();
}
