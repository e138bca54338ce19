#pragma once

#include <juce_opengl/juce_opengl.h>

#include <array>

/** Frame-buffer and sampler helpers shared by the OpenGL passes that render into offscreen
    targets of their own. OpenGL render thread with a context current; they allocate only the
    GL objects they are asked for. */
namespace design
{
/** Makes fb w × h unless it already is (remade is then set), gives its texture linear
    filtering with clamped edges, and reads which fraction of the allocated texture the w × h
    picture covers (the framework may round a texture up). Leaves unit 0 active with the
    texture bound. False when the frame buffer cannot be made. */
bool ensureFrameTarget (juce::OpenGLContext&, juce::OpenGLFrameBuffer& fb, int w, int h, std::array<float, 2>& fraction, bool& remade);

/** Binds texture tex on unit and points the program's sampler at it; leaves the active unit
    as it was. */
void bindTextureSampler (juce::OpenGLShaderProgram& program, const char* name, int unit, unsigned int tex);

/** Linear filtering and clamped edges for the texture bound to the active unit. */
void setLinearClampedSampling();
} // namespace design
