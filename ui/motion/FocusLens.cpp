/*
 * Runs the two-pass lens inside a paint. It builds a placeholder shader and the lens shader on
 * first use, then flushes the renderer's queue. It ensures two frame buffers of the padded size,
 * and has fieldPainter draw the picture into A. The horizontal pass goes from A into B, and the
 * vertical pass from B onto the panel through the caller's graphics. Each pass gets its uniforms
 * through onShaderActivated, which is cleared after the fill. A failure returns false and records
 * it in lastResult.
 */
#include "ui/motion/FocusLens.h"

#include "KestrimonResources.h"
#include "ui/design/EffectShaders.h"
#include "ui/design/GLFrameTargets.h"
#include "ui/design/GLStateGuard.h"

#include <cmath>

using namespace juce::gl;

namespace
{
constexpr int sourceUnit = 4; // a unit the framework's renderer never binds
}

FocusLens::FocusLens() = default;

juce::String FocusLens::shaderSource()
{
    return juce::String::createStringFromData (KestrimonResources::FreezeLens_glsl, KestrimonResources::FreezeLens_glslSize);
}

int FocusLens::marginFor (float s) noexcept
{
    // Example: s 2 gives a margin of 96 pixels; s 1.25 gives 60.
    return (int) std::ceil (48.0f * s);
}

juce::Point<int> FocusLens::frameSizeFor (juce::Rectangle<int> bounds, float s) noexcept
{
    const auto margin = marginFor (s);
    // Example: bounds 300 × 200 at s 1.5 give margin 72 and size (144 + 450, 144 + 300) = (594,
    // 444).
    return { 2 * margin + (int) std::ceil ((float) bounds.getWidth() * s), 2 * margin + (int) std::ceil ((float) bounds.getHeight() * s) };
}

void FocusLens::setUniforms (juce::OpenGLShaderProgram& program, const PassUniforms& u)
{
    design::bindTextureSampler (program, "sourceImage", sourceUnit, u.texture);
    program.setUniform ("sourceField", u.sourceField[0], u.sourceField[1], u.sourceField[2], u.sourceField[3]);
    program.setUniform ("sourceSize", u.sourceSize[0], u.sourceSize[1]);
    program.setUniform ("textureFraction", u.fraction[0], u.fraction[1]);
    program.setUniform ("axis", u.axis[0], u.axis[1]);
    program.setUniform ("focusField", u.focusField[0], u.focusField[1], u.focusField[2], u.focusField[3]);
    program.setUniform ("visibleField", u.visibleField[0], u.visibleField[1], u.visibleField[2], u.visibleField[3]);
    program.setUniform ("opticalScale", u.opticalScale);
    program.setUniform ("grade", u.grade);
    program.setUniform ("edgeFeather", u.feather);
}

bool FocusLens::render (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Point<float> panelOrigin, float s, const Focus& focus,
                        const FieldPainter& fieldPainter)
{
    auto* context = juce::OpenGLContext::getCurrentContext();
    // This early return leaves lastResult as the previous frame set it.
    if (context == nullptr || s <= 0.0f || bounds.isEmpty())
        return false;

    if (blankShader == nullptr)
        blankShader = std::make_unique<juce::OpenGLGraphicsContextCustomShader> (design::shaders::placeholder());
    if (lensShader == nullptr)
        lensShader = std::make_unique<juce::OpenGLGraphicsContextCustomShader> (shaderSource());
    auto& gc = g.getInternalContext();
    blankShader->fillRect (gc, {}); // the renderer draws what it queued before the frame buffers are touched
    // A failed compile is reported as false on every frame it is checked; the shader objects are
    // kept.
    if (lensShader->checkCompilation (gc).failed())
    {
        lastResult = false;
        return false;
    }

    const auto margin = marginFor (s);
    const auto size = frameSizeFor (bounds, s);
    PassUniforms pass;
    pass.opticalScale = s;
    // Focus is scaled into frame pixels. The column is shifted by the margin because the panel's
    // left edge sits at x = margin in both frame buffers.
    pass.focusField = { s * focus.column + (float) margin, s * focus.nearDistance, s * focus.farDistance, focus.amount };
    // The panel's own area inside the padded frame, offset by the margin on both axes.
    pass.visibleField = { (float) margin, (float) margin, (float) bounds.getWidth() * s, (float) bounds.getHeight() * s };
    pass.sourceSize = { (float) size.x, (float) size.y };

    {
        design::GLStateGuard guard; // framebuffer, viewport, program, buffers and textures of the outer renderer
        bool remade = false;
        // Both targets share one remade flag. If either cannot be made, the frame ends with
        // lastResult false, and the guard still restores the outer state.
        if (! design::ensureFrameTarget (*context, frameA, size.x, size.y, fractionA, remade)
            || ! design::ensureFrameTarget (*context, frameB, size.x, size.y, fractionB, remade))
        {
            lastResult = false;
            return false;
        }

        const juce::Rectangle<int> whole { 0, 0, size.x, size.y };
        {
            // Each target gets a fresh graphics context. Its scope ends before the next one opens,
            // so its drawing is finished before B reads A.
            auto target = juce::createOpenGLGraphicsContext (*context, frameA);
            target->setFill (juce::Colours::transparentBlack);
            // Cleared to transparent so the padding outside what fieldPainter draws stays empty.
            target->fillRect (whole, true);
            fieldPainter (*target, size, margin);
        } // the context draws and rebinds the framebuffer it found

        {
            auto target = juce::createOpenGLGraphicsContext (*context, frameB);
            target->setFill (juce::Colours::transparentBlack);
            target->fillRect (whole, true);
            // Horizontal pass: samples the whole of A with the texture fraction that
            // ensureFrameTarget reported for it.
            pass.texture = frameA.getTextureID();
            pass.sourceField = { 0.0f, 0.0f, (float) size.x, (float) size.y };
            pass.fraction = fractionA;
            pass.axis = { 1.0f, 0.0f };
            // The uniforms are captured by value, so the callback keeps its own copy for the fill.
            lensShader->onShaderActivated = [pass] (juce::OpenGLShaderProgram& program) { setUniforms (program, pass); };
            target->setFill (juce::Colours::white);
            lensShader->fillRect (*target, whole);
            lensShader->onShaderActivated = nullptr;
        }
    }
    // The lens sampler uses unit 4; texture unit 0 is made the active unit again before the outer
    // renderer draws on.
    glActiveTexture (GL_TEXTURE0);

    {
        design::GLStateGuard guard;
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (bounds);
        g.setColour (juce::Colours::white);
        pass.texture = frameB.getTextureID();
        // Places B's picture so that its pixel (margin, margin) lands on panelOrigin in the
        // target's pixels.
        pass.sourceField = { panelOrigin.x - (float) margin, panelOrigin.y - (float) margin, (float) size.x, (float) size.y };
        pass.fraction = fractionB;
        pass.axis = { 0.0f, 1.0f };
        // Only the vertical pass applies the saturation grade and the edge feather; the horizontal
        // pass leaves both at 0.
        pass.grade = 1.0f;
        pass.feather = 1.0f;
        lensShader->onShaderActivated = [pass] (juce::OpenGLShaderProgram& program) { setUniforms (program, pass); };
        // Clipped to bounds, so the padding around the panel in B is not shown.
        lensShader->fillRect (gc, bounds);
        lensShader->onShaderActivated = nullptr;
    }
    blankShader->fillRect (gc, {});
    lastResult = true;
    return true;
}

// Needs the context current. It resets every member, so the next render rebuilds shaders and frame
// buffers from scratch.
void FocusLens::release()
{
    frameA.release();
    frameB.release();
    blankShader.reset();
    lensShader.reset();
    fractionA = fractionB = { 1.0f, 1.0f };
    lastResult = false;
}
