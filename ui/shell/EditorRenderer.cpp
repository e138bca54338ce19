#include "ui/shell/KestrimonEditor.h"

#include "ui/design/Palette.h"

using namespace juce::gl;

// OpenGL thread.

void KestrimonEditor::newOpenGLContextCreated()
{
    glContext.setSwapInterval (0); // frames are paced by the display-refresh callback
    glReady.store (true);
}

void KestrimonEditor::renderOpenGL()
{
    // The component painting that follows on this thread paints in the editor's theme.
    design::setThreadThemeMode (themeDark.load() ? 1 : 0);

    captureVideoFrames();

    const auto background = design::backgroundColour();
    glClearColor (background.getFloatRed(), background.getFloatGreen(), background.getFloatBlue(), 1.0f);
    glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void KestrimonEditor::openGLContextClosing()
{
    releaseVideoCapture();
    glFinish(); // every pass's GPU work ends before its resources go
    if (effects != nullptr)
        effects->releaseAll();
    vectorPad.releaseGLResources();
    glReleasePending.store (false);
    glReady.store (false);
}
