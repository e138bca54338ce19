#pragma once

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <functional>
#include <memory>

/** The freeze panel's two-pass depth of field: the panel's strand picture is drawn into frame
    buffer A with a margin of ceil (48 s) pixels on every side, blurred horizontally into B and
    then vertically onto the panel, sharp around the pointer's column and softer away from it,
    with a slight saturation lift where defocused and a feathered edge. The margin keeps the
    37-tap blur's reach inside the frame buffers.

    OpenGL render thread, inside a paint whose graphics draw through the framework's OpenGL
    renderer. Every way out restores the framebuffer binding, the viewport and texture unit 0
    that it found. The frame buffers are remade only when the padded size in pixels changes;
    release() frees them and must run with the context current. */
class FocusLens
{
public:
    FocusLens();

    /** The focus of one frame, in panel units (the pass multiplies by the pixel scale): the
        sharp column, the distances where defocus starts and where it is complete, and how much
        of it applies (0: sharp everywhere). */
    struct Focus
    {
        float column = 0.0f, nearDistance = 0.0f, farDistance = 1.0f, amount = 0.0f;
    };

    /** Draws the field into A (fieldPainter fills the whole frame buffer, whose picture has the
        panel's top-left at (margin, margin) and s pixels per panel unit), then the two passes.
        bounds: the panel's local bounds; panelOrigin: its top-left in the target's pixels; s:
        target pixels per panel unit. False without a current context, when the lens shader does
        not compile or the frame buffers cannot be made; nothing is drawn then. */
    using FieldPainter = std::function<void (juce::LowLevelGraphicsContext&, juce::Point<int> frameSize, int margin)>;
    bool render (juce::Graphics&, juce::Rectangle<int> bounds, juce::Point<float> panelOrigin, float s, const Focus&,
                 const FieldPainter&);

    void release();
    bool holdsFrameBuffers() const noexcept { return frameA.isValid() || frameB.isValid(); }
    bool holdsShaders() const noexcept { return blankShader != nullptr || lensShader != nullptr; }
    bool getLastResult() const noexcept { return lastResult; }
    juce::Point<int> getFrameSize() const noexcept { return { frameA.getWidth(), frameA.getHeight() }; }

    /** ceil (48 s). */
    static int marginFor (float s) noexcept;
    /** (2 margin + ceil (w s), 2 margin + ceil (h s)). */
    static juce::Point<int> frameSizeFor (juce::Rectangle<int> bounds, float s) noexcept;

    /** The lens fragment source (GLSL 1.10 for the framework's custom-shader wrapper). */
    static juce::String shaderSource();

private:
    struct PassUniforms
    {
        unsigned int texture = 0;
        std::array<float, 4> sourceField {};
        std::array<float, 2> sourceSize {}, fraction {}, axis {};
        std::array<float, 4> focusField {}, visibleField {};
        float opticalScale = 1.0f, grade = 0.0f, feather = 0.0f;
    };
    static void setUniforms (juce::OpenGLShaderProgram&, const PassUniforms&);

    juce::OpenGLFrameBuffer frameA, frameB;
    std::array<float, 2> fractionA { 1.0f, 1.0f }, fractionB { 1.0f, 1.0f };
    // Made on the first render; release() drops their programs from the current context.
    std::unique_ptr<juce::OpenGLGraphicsContextCustomShader> blankShader, lensShader;
    bool lastResult = false;

    JUCE_DECLARE_NON_COPYABLE (FocusLens)
};
