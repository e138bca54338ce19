/*
 * Tests the render passes. GlassBackdrop captures the cached picture so glass surfaces can frost
 * it. RegionTransition cross-fades a region from the last kept frame. WindowTransition runs the
 * ripple and window-opening effects. KestrimonLook's shader orb falls back to the software orb. GL
 * cases run their body inside GLHost::run with a live context and draw into Scene targets, whose
 * pixels they read back. Each case releases textures while the context is current, and then checks
 * that nothing is still held.
 */
#include "EditorTestSupport.h"
#include "ui/design/EffectPasses.h"
#include "ui/design/GlassSurface.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"
#include "ui/design/RenderThreadState.h"
#include "tests/support/GLTestContext.h"

#include <gtest/gtest.h>
#include <juce_opengl/juce_opengl.h>
#include <optional>

using namespace kestrimon::test;
using namespace juce::gl;

// The passes run inside a real OpenGL context (Mesa's llvmpipe under Xvfb), drawn through the
// framework's renderer into a frame buffer that stands for the editor's cached picture.
namespace
{
using GLHost = GLTestContext;
using Scene = GLTarget;

// 10 px stripes every 20 px, cycling through corner colours 1 to 7, give the backdrop contrast so
// a frosted surface differs from a flat one.
void paintStripes (juce::Graphics& g, int w, int h)
{
    for (int x = 0; x < w; x += 20)
    {
        g.setColour (design::cornerColours[(size_t) (1 + (x / 20) % 7)]);
        g.fillRect (x, 0, 10, h);
    }
}

// The GL state a pass must leave unchanged: frame buffer binding, viewport and active texture
// unit.
struct GLStateSnapshot
{
    GLint framebuffer = 0, viewport[4] {}, activeUnit = 0;

    static GLStateSnapshot take()
    {
        GLStateSnapshot s;
        glGetIntegerv (GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv (GL_VIEWPORT, s.viewport);
        glGetIntegerv (GL_ACTIVE_TEXTURE, &s.activeUnit);
        return s;
    }

    bool sameAs (const GLStateSnapshot& o) const
    {
        // Besides equal binding and viewport, the unit in the other snapshot must be GL_TEXTURE0,
        // so a pass must finish on unit 0.
        return framebuffer == o.framebuffer && std::equal (viewport, viewport + 4, o.viewport) && o.activeUnit == GL_TEXTURE0;
    }
};
} // namespace

TEST (EffectPasses, BackdropPassRestoresStateAndFrostsTheSurface)
{
    design::ThemeScope dark (1);
    GLHost host;
    GlassBackdrop backdrop;
    bool restored = false, restoredOnEmptyViewport = false, published = false;
    juce::Colour glass, flat = design::panelColour();

    ASSERT_TRUE (host.run ([&] (juce::OpenGLContext& context)
    {
        Scene scene (context, 240, 160);
        ASSERT_TRUE (scene.valid);
        {
            auto low = scene.graphics();
            juce::Graphics g (*low);
            paintStripes (g, scene.w, scene.h);
            g.getInternalContext().setFill (juce::Colours::white); // settle the queue before sampling the state
            const auto before = GLStateSnapshot::take();
            backdrop.capture (*low);
            restored = GLStateSnapshot::take().sameAs (before);
            // After a capture the backdrop is published as current, which is how paintGlassSurface
            // finds it.
            published = GlassBackdrop::current() == &backdrop;
            design::paintGlassSurface (g, { 40.0f, 40.0f, 160.0f, 80.0f }, {}, 24, false);

            // An empty viewport stops the pass at once, and still leaves everything as it was.
            glViewport (0, 0, 0, 0);
            const auto empty = GLStateSnapshot::take();
            backdrop.capture (*low);
            restoredOnEmptyViewport = GLStateSnapshot::take().sameAs (empty);
            glViewport (0, 0, scene.w, scene.h);
        }
        // (120, 80) is the centre of the glass rectangle: 40 + 160 / 2 and 40 + 80 / 2.
        glass = scene.pixel (120, 80);
        // Released while the context is current. Afterwards nothing is published and no texture
        // remains.
        backdrop.release();
    }));
    EXPECT_TRUE (restored);
    EXPECT_TRUE (restoredOnEmptyViewport);
    EXPECT_TRUE (published);
    EXPECT_FALSE (backdrop.hasTextures());
    EXPECT_EQ (GlassBackdrop::current(), nullptr);
    // The frosted stripes must move the surface more than 12 per channel away from the flat panel
    // colour.
    EXPECT_GT (channelDistance (glass, flat), 12) << glass.toDisplayString (false);
}

// Draws into a software image: capture publishes nothing, the surface falls back to its tint, and
// a region transition draws nothing.
TEST (EffectPasses, WithoutAContextSurfacesUseTheFlatTintAndNoRegionFades)
{
    design::ThemeScope light (0);
    juce::Image image (juce::Image::ARGB, 200, 120, true);
    GlassBackdrop backdrop;
    RegionTransition regions;
    juce::Component editor, canvas;
    editor.setSize (200, 120);
    editor.addAndMakeVisible (canvas);
    canvas.setBounds (editor.getLocalBounds());
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::red);
        backdrop.capture (g.getInternalContext());
        EXPECT_EQ (GlassBackdrop::current(), nullptr);
        design::paintGlassSurface (g, { 20.0f, 20.0f, 160.0f, 80.0f }, {}, 24, false);
        regions.start (0, { 0.0f, 0.0f, 100.0f, 100.0f }, {});
        regions.render (g, editor, canvas);
    }
    EXPECT_FALSE (regions.wasDrawn (0));
    EXPECT_FALSE (regions.hasTextures());
    // 96 % panel over red: within 4 % of the panel colour (the top gradient adds a little white).
    const auto c = image.getPixelAt (100, 90);
    EXPECT_LE (channelDistance (c, design::panelColour()), (int) std::ceil (0.04 * 255 + 2)) << c.toDisplayString (false);
    EXPECT_FLOAT_EQ (design::glassTintAlpha (false, false, false), 0.96f);
    EXPECT_FLOAT_EQ (design::glassTintAlpha (false, true, true), 0.76f);
}

TEST (EffectPasses, RegionCrossFadesFromTheLastFrameAndSkipsWhenIdle)
{
    GLHost host;
    RegionTransition regions;
    juce::Component editor, canvas;
    editor.setSize (200, 100);
    editor.addAndMakeVisible (canvas);
    canvas.setBounds (editor.getLocalBounds());
    const auto blue = juce::Colour (0xff0000ff), green = juce::Colour (0xff00ff00);
    // Each flag starts opposite to what the test expects, so flags the body never set cannot pass.
    bool firstDrawn = true, midDrawn = false, idleDrawn = true;
    juce::Colour mid;

    ASSERT_TRUE (host.run ([&] (juce::OpenGLContext& context)
    {
        Scene scene (context, 200, 100);
        auto frame = [&] (juce::Colour colour)
        {
            auto low = scene.graphics();
            juce::Graphics g (*low);
            g.fillAll (colour);
            regions.render (g, editor, canvas);
        };
        // A request before any frame was kept shows nothing.
        regions.start (0, { 20.0f, 20.0f, 100.0f, 60.0f }, {});
        frame (blue);
        firstDrawn = regions.wasDrawn (0);

        regions.start (0, { 20.0f, 20.0f, 100.0f, 60.0f }, {});
        regions.advance (0.1f); // half of slot 0's 0.2 s
        frame (green);
        midDrawn = regions.wasDrawn (0);
        // The region's centre: 20 + 100 / 2 and 20 + 60 / 2.
        mid = scene.pixel (70, 50);

        regions.finishAll(); // ECO on
        frame (green);
        idleDrawn = regions.wasDrawn (0);
        regions.release();
    }));
    EXPECT_FALSE (firstDrawn);
    EXPECT_TRUE (midDrawn);
    EXPECT_FALSE (idleDrawn);
    EXPECT_FALSE (regions.hasTextures());
    // Half way both pictures show: neither the old blue nor the new green alone.
    EXPECT_GT (mid.getBlue(), 40);
    EXPECT_GT (mid.getGreen(), 40);
}

TEST (EffectPasses, ResizeDuringARippleReleasesItsTexturesAndTheLiveFrameShows)
{
    GLHost host;
    WindowTransition window;
    bool hadPrevious = false, keptPrevious = true;
    juce::Colour afterResize, rippleCentre, rippleCorner;

    ASSERT_TRUE (host.run ([&] (juce::OpenGLContext& context)
    {
        // Two targets of different sizes. Drawing into the smaller one after the larger one acts
        // as a resize.
        Scene big (context, 160, 120), small (context, 120, 90);
        auto frame = [&] (Scene& s, juce::Colour colour)
        {
            auto low = s.graphics();
            juce::Graphics g (*low);
            g.fillAll (colour);
            window.render (*low);
        };
        frame (big, juce::Colours::white);
        window.startRipple();
        window.advance (0.5f, 0.0);
        frame (big, juce::Colours::black);
        // The white frame before the ripple is kept as the previous picture.
        hadPrevious = window.hasPreviousPicture();
        rippleCentre = big.pixel (80, 60);
        rippleCorner = big.pixel (2, 2);
        window.advance (0.1f, 0.0);
        // A frame of a new size must drop the previous picture and show the live frame.
        frame (small, juce::Colours::orange);
        keptPrevious = window.hasPreviousPicture();
        afterResize = small.pixel (60, 45);
        window.release();
    }));
    EXPECT_TRUE (hadPrevious);
    // Inside the expanding front the new (black) frame shows, outside it still the old (white).
    EXPECT_LT (rippleCentre.getBrightness(), 0.2f);
    EXPECT_GT (rippleCorner.getBrightness(), 0.8f);
    EXPECT_FALSE (keptPrevious);
    EXPECT_TRUE (window.isActive()); // the ripple runs out its time without the old picture
    // Only the live orange frame shows.
    EXPECT_LE (channelDistance (afterResize, juce::Colours::orange), 2);
    EXPECT_FALSE (window.hasTextures());
}

TEST (EffectPasses, WindowOpeningDrawsAndReleaseOnClosingFreesTheTextures)
{
    WindowTransition window;
    bool drawn = false;
    {
        GLHost host;
        // Runs when the context closes, so the textures are freed while the context is current.
        host.onClosing = [&] { window.release(); };
        ASSERT_TRUE (host.run ([&] (juce::OpenGLContext& context)
        {
            Scene scene (context, 160, 120);
            window.startWindowOpening ({ 0.3f, 0.3f, 0.4f, 0.4f }, 0.1f, 0.0);
            window.advance (0.0f, 300.0);
            auto low = scene.graphics();
            window.render (*low);
            drawn = window.wasDrawn();
        }));
        // Textures outlive run and are freed only when the context closes at the end of this
        // scope.
        EXPECT_TRUE (window.hasTextures());
    } // detaching the context closes it: the holder is released with the context current
    EXPECT_TRUE (drawn);
    // After advance (0, 300) the progress is 300 / 1260 ≈ 0.238.
    EXPECT_NEAR (window.getProgress(), 300.0f / 1260.0f, 1e-4f);
    EXPECT_FALSE (window.hasTextures());
    window.finish(); // ECO leaves a running window opening alone
    EXPECT_TRUE (window.isActive());
}

TEST (EffectPasses, ShaderOrbFallsBackToTheSoftwareOrbInTheSamePaint)
{
    // source replaces the orb shader when set; shader is whether the shader path is expected;
    // videoFrame wraps the paint in a VideoRenderScope.
    struct Case
    {
        const char* source;
        bool eco, shader, videoFrame = false;
    };
    // A video frame draws the full-quality orb whatever the screen's ECO state.
    const Case cases[] { { nullptr, false, true }, { "void main() { this is not GLSL }", false, false }, { nullptr, true, false },
                         { nullptr, true, true, true } };

    for (const auto& c : cases)
    {
        GLHost host;
        KestrimonLook look (c.source != nullptr ? juce::String (c.source) : KestrimonLook::makeOrbShaderSource());
        look.setEcoMode (c.eco);
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 120, 120);
        slider.getProperties().set ("glassOrb", true);
        bool usedShader = false;
        juce::Colour lo, hi;
        ASSERT_TRUE (host.run ([&] (juce::OpenGLContext& context)
        {
            Scene scene (context, 120, 120);
            {
                auto low = scene.graphics();
                juce::Graphics g (*low);
                g.fillAll (juce::Colours::black);
                std::optional<design::VideoRenderScope> video;
                if (c.videoFrame)
                    video.emplace (1.0f);
                // drawShaderOrb returns false when it drew nothing, and the software orb is then
                // painted in the same Graphics.
                usedShader = look.drawShaderOrb (g, slider, { 0.0f, 0.0f, 120.0f, 120.0f }, 0.6f, 0.0f, 2, false);
                if (! usedShader)
                    look.drawRotarySlider (g, 0, 0, 120, 120, 0.6f, 0.0f, 1.0f, slider);
            }
            // Takes the darkest and brightest of a 9 × 9 grid, sampled every 5 px from 40 to 80.
            lo = hi = scene.pixel (60, 60);
            for (int y = 40; y <= 80; y += 5)
                for (int x = 40; x <= 80; x += 5)
                {
                    const auto p = scene.pixel (x, y);
                    if (p.getBrightness() < lo.getBrightness()) lo = p;
                    if (p.getBrightness() > hi.getBrightness()) hi = p;
                }
        }));
        EXPECT_EQ (usedShader, c.shader) << (c.source != nullptr ? c.source : "orb source") << " eco " << c.eco << " video " << c.videoFrame;
        // The shader counts as ready only when it was used: a failed compile or ECO leaves it
        // unready.
        EXPECT_EQ (look.isShaderReady(), c.shader);
        EXPECT_GT (hi.getBrightness() - lo.getBrightness(), 0.1f); // an orb, not a flat disc, either way
    }
}
