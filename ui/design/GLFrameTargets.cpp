/*
 * Reuses an offscreen framebuffer or remakes it at the requested size, then records how much of
 * its possibly larger texture the picture covers. It also binds textures to sampler units without
 * disturbing the active unit.
 */
#include "ui/design/GLFrameTargets.h"

using namespace juce::gl;

namespace design
{
void setLinearClampedSampling()
{
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

bool ensureFrameTarget (juce::OpenGLContext& context, juce::OpenGLFrameBuffer& fb, int w, int h, std::array<float, 2>& fraction, bool& remade)
{
    // remade is only ever set to true here, so the caller must clear it before the call.
    if (! fb.isValid() || fb.getWidth() != w || fb.getHeight() != h)
    {
        fb.release();
        if (! fb.initialise (context, w, h))
            return false;
        remade = true;
    }
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, fb.getTextureID());
    setLinearClampedSampling();
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv (GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv (GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    // Example: w 300 on a texture allocated 512 wide gives 0.586. A queried size of 0 falls back
    // to 1.
    fraction = { tw > 0 ? (float) w / (float) tw : 1.0f, th > 0 ? (float) h / (float) th : 1.0f };
    return true;
}

void bindTextureSampler (juce::OpenGLShaderProgram& program, const char* name, int unit, unsigned int tex)
{
    // The active unit is read first so that it can be put back after binding on the requested
    // unit.
    GLint active = GL_TEXTURE0;
    glGetIntegerv (GL_ACTIVE_TEXTURE, &active);
    glActiveTexture (GL_TEXTURE0 + static_cast<GLenum> (unit));
    glBindTexture (GL_TEXTURE_2D, tex);
    glActiveTexture ((GLenum) active);
    program.setUniform (name, (GLint) unit);
}
} // namespace design
