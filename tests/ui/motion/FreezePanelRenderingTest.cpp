/*
 * Tests the freeze panel's painting through the framework's OpenGL renderer. The fixture sets four
 * parameters, lays the panel out in a desktop host and paints it into a GL target on the context's
 * thread. It copies the result into an image and records the framebuffer, viewport and active
 * texture unit read straight after the panel's paint. The tests check that the shader path draws a
 * varied strand and leaves that GL state as the target set it. They also check that ECO mode falls
 * back to a different 2D picture, and that releasing deletes the GL objects, including on context
 * close.
 */
#include "EditorTestSupport.h"
#include "support/GLTestContext.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/Palette.h"
#include "ui/design/RenderThreadState.h"
#include "ui/motion/FreezePanel.h"

#include <gtest/gtest.h>
#include <set>

namespace freeze_panel_rendering_test
{
using namespace kestrimon::test;
using namespace juce::gl;

TEST (FocusLensSize, FrameBuffersCarryAMarginOf48UnitsOnEverySide)
{
    // The margin is 48 units scaled, so at scale 2 it is 96.
    EXPECT_EQ (FocusLens::marginFor (2.0f), 96);
    // Each side gains the margin: 1100 × 2 + 2 × 96 = 2392 and 300 × 2 + 2 × 96 = 792.
    EXPECT_EQ (FocusLens::frameSizeFor ({ 0, 0, 1100, 300 }, 2.0f), juce::Point<int> (2392, 792));
    EXPECT_EQ (FocusLens::marginFor (0.9f), 44); // ceil (43.2)
    // The scaled size also rounds up: 864 × 0.9 = 777.6 gives 778 and 252 × 0.9 = 226.8 gives 227,
    // each plus twice the 44-unit margin.
    EXPECT_EQ (FocusLens::frameSizeFor ({ 0, 0, 864, 252 }, 0.9f), juce::Point<int> (88 + 778, 88 + 227));
}

/** The freeze panel painted through the framework's OpenGL renderer into a frame buffer, on the
    context's thread with the message-thread lock held, as the editor paints it. */
struct FreezeRendering : ::testing::Test
{
    // These sizes are shared by the host, the panel bounds, the GL target and every pixel loop
    // below.
    static constexpr int width = 864, height = 252;

    FreezeRendering()
    {
        // Four parameters get fixed values before any paint, so every test starts from the same
        // panel state.
        for (const auto& [id, value] : { std::pair<const char*, float> { "evolvevariation", 0.8f }, { "evolvechorus", 0.6f },
                                         { "evolvecollapse", 0.3f }, { "evolvesingularity", 0.6f } })
            processor.setParameterValue (id, value);
        panel.setBounds (0, 0, width, height);
        host.addAndMakeVisible (panel);
        panel.updateTexts();
    }

    // framebufferAfter and expectedFramebuffer start unequal (-1 and -2), so a frame whose paint
    // never ran fails the framebuffer comparison instead of passing it.
    struct Frame
    {
        juce::Image image;
        bool shaders = false;
        GLint framebufferAfter = -1, expectedFramebuffer = -2, activeUnitAfter = -1;
        std::array<GLint, 4> viewportAfter {};
    };

    /** Paints the panel (its own drawing, not its controls) over an opaque background, within
        clip (the whole panel by default). */
    Frame paint (juce::Rectangle<int> clip = { 0, 0, width, height })
    {
        Frame frame;
        // run executes the lambda on the context's thread and reports whether it ran, which is
        // checked below.
        const auto ran = gl->run ([&] (juce::OpenGLContext& c) {
            // The panel is a component, so it is painted with the message-thread lock held, as the
            // editor does.
            const juce::MessageManagerLock lock;
            GLTarget target (c, width, height);
            // With no valid target, the frame keeps its defaults: no shaders and a null image.
            if (! target.valid)
                return;
            {
                // The inner scope ends the Graphics and its low-level context before the pixels
                // are read back.
                auto low = target.graphics();
                juce::Graphics g (*low);
                // Palette entry 1 is the opaque background that the first test later expects to
                // show through away from the strand.
                g.fillAll (design::currentPalette()[1]);
                g.reduceClipRegion (clip);
                panel.paint (g);
                frame.shaders = panel.didLastPaintUseShaders();
                // The GL state is read immediately after the panel's paint, before anything else
                // can reset it, so it shows what the panel left behind.
                glGetIntegerv (GL_FRAMEBUFFER_BINDING, &frame.framebufferAfter);
                glGetIntegerv (GL_VIEWPORT, frame.viewportAfter.data());
                glGetIntegerv (GL_ACTIVE_TEXTURE, &frame.activeUnitAfter);
                frame.expectedFramebuffer = (GLint) target.target.getFrameBufferID();
            }
            // The copy is an RGB image filled pixel by pixel from the target.
            frame.image = juce::Image (juce::Image::RGB, width, height, true);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    frame.image.setPixelAt (x, y, target.pixel (x, y));
        });
        EXPECT_TRUE (ran);
        return frame;
    }

    /** Leaves the picture beside the gallery's for a look. */
    static void keep (const juce::Image& image, const juce::String& name)
    {
        const auto file = juce::File (KESTRIMON_GALLERY_OUTPUT_DIR).getChildFile (name);
        file.getParentDirectory().createDirectory();
        juce::MemoryOutputStream png;
        // The file is written only if PNG encoding succeeds; otherwise nothing is kept and the
        // test does not fail.
        if (juce::PNGImageFormat().writeImageToStream (image, png))
            file.replaceWithData (png.getData(), png.getDataSize());
    }

    // Samples every second pixel of the strand band (y 70 to 178, x 16 to 846), 55 × 416 = 22,880
    // points, and counts the distinct ARGB values as a measure of how varied the drawing is.
    int distinctColoursInStrand (const juce::Image& image)
    {
        std::set<juce::uint32> seen;
        for (int y = 70; y < 180; y += 2)
            for (int x = 16; x < width - 16; x += 2)
                seen.insert (image.getPixelAt (x, y).getARGB());
        return (int) seen.size();
    }

    KestrimonProcessor processor { false };
    DesktopHost host { width, height };
    FreezePanel panel { processor };
    // Held by pointer so that a test can destroy the context in the middle with reset.
    std::unique_ptr<GLTestContext> gl = std::make_unique<GLTestContext>();
};

TEST_F (FreezeRendering, TheFieldShaderDrawsAGlassStrandAndTheStateIsRestoredAfterwards)
{
    // A repaint of the top row alone runs no pass.
    paint ({ 0, 0, width, 44 });
    EXPECT_FALSE (panel.holdsGLResources());

    // The full-panel paint is the one that runs the shader pass and acquires the GL resources.
    const auto frame = paint();
    ASSERT_TRUE (frame.shaders) << "the shader path did not draw";
    EXPECT_TRUE (panel.holdsGLResources());
    EXPECT_TRUE (panel.isSceneReady());
    EXPECT_GT (distinctColoursInStrand (frame.image), 200);
    // The framebuffer, viewport and active texture unit must be back to the target's own state
    // after the panel's paint.
    EXPECT_EQ (frame.framebufferAfter, frame.expectedFramebuffer);
    EXPECT_EQ (frame.viewportAfter, (std::array<GLint, 4> { 0, 0, width, height }));
    EXPECT_EQ (frame.activeUnitAfter, (GLint) GL_TEXTURE0);
    // At scale 1 the lens frames are the panel plus a 48-unit margin each side: 960 × 348.
    EXPECT_EQ (panel.getFocusLens().getFrameSize(), FocusLens::frameSizeFor ({ 0, 0, width, height }, 1.0f));

    // Away from the strand the panel's own background shows through the field.
    const design::ThemeScope theme (-1);
    EXPECT_LE (channelDistance (frame.image.getPixelAt (430, 246), design::currentPalette()[1]), 3);
}

TEST_F (FreezeRendering, EcoModeDrawsTheStrandIn2DAndItDiffersFromTheShaderPicture)
{
    const auto shaderFrame = paint();
    ASSERT_TRUE (shaderFrame.shaders);
    panel.setEcoMode (true);
    EXPECT_FALSE (panel.isSceneReady());
    const auto flatFrame = paint();
    EXPECT_FALSE (flatFrame.shaders);
    keep (shaderFrame.image, "freeze-panel-shaders.png");
    keep (flatFrame.image, "freeze-panel-eco.png");
    EXPECT_GT (distinctColoursInStrand (flatFrame.image), 30);

    // A pixel counts as differing when its channel distance exceeds 24; over the 110 × 832 =
    // 91,520 pixels of the band, more than 4,576 (one in twenty) must differ.
    int differing = 0, total = 0;
    for (int y = 70; y < 180; ++y)
        for (int x = 16; x < width - 16; ++x, ++total)
            differing += channelDistance (shaderFrame.image.getPixelAt (x, y), flatFrame.image.getPixelAt (x, y)) > 24 ? 1 : 0;
    EXPECT_GT (differing, total / 20);

    // A video frame still takes the shaders in ECO mode.
    bool videoShaders = false;
    // This paint uses no clip and no background fill; only the shader flag is checked.
    gl->run ([&] (juce::OpenGLContext& c) {
        const juce::MessageManagerLock lock;
        const design::VideoRenderScope video (1.0f);
        GLTarget target (c, width, height);
        auto low = target.graphics();
        juce::Graphics g (*low);
        panel.paint (g);
        videoShaders = panel.didLastPaintUseShaders();
    });
    EXPECT_TRUE (videoShaders);
}

// Checks that releasing with the context current deletes the GL objects, then that closing the
// context releases them too.
TEST_F (FreezeRendering, ReleasingWithTheContextCurrentDeletesTheTextureAndFrameBuffers)
{
    ASSERT_TRUE (paint().shaders);
    const auto texture = panel.getStrandTextureName();
    ASSERT_NE (texture, 0u);
    bool stillATexture = true;
    // The lambda runs with the context current, so glIsTexture can check the same texture name
    // before and after the release.
    gl->run ([&] (juce::OpenGLContext&) {
        EXPECT_EQ (glIsTexture (texture), GL_TRUE);
        panel.releaseGLResources();
        stillATexture = glIsTexture (texture) == GL_TRUE;
    });
    EXPECT_FALSE (stillATexture);
    EXPECT_FALSE (panel.holdsGLResources());
    EXPECT_FALSE (panel.getFocusLens().holdsShaders());
    EXPECT_FALSE (panel.isSceneReady());

    // Painted again, the objects come back; the context's closing releases them with it current.
    ASSERT_TRUE (paint().shaders);
    ASSERT_TRUE (panel.holdsGLResources());
    bool currentWhileClosing = false;
    // onClosing is set before reset, so destroying the context calls it; the lambda notes whether
    // a context is current at that moment.
    gl->onClosing = [&] {
        currentWhileClosing = juce::OpenGLContext::getCurrentContext() != nullptr;
        panel.releaseGLResources();
    };
    gl.reset();
    EXPECT_TRUE (currentWhileClosing);
    EXPECT_FALSE (panel.holdsGLResources());
}
} // namespace freeze_panel_rendering_test
