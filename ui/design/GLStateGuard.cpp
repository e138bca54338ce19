/*
 * Snapshots GL bindings at construction and writes them back in restore(). The constructor's
 * queries must run before a pass changes any state.
 */
#include "ui/design/GLStateGuard.h"

using namespace juce::gl;

namespace design
{
GLStateGuard::GLStateGuard() noexcept
{
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv (GL_VIEWPORT, viewport);
    glGetIntegerv (GL_CURRENT_PROGRAM, &program);
    glGetIntegerv (GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv (GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    // The vertex-array binding is queried only when the entry point is loaded; otherwise it stays
    // 0 and is never restored.
    if (glBindVertexArray != nullptr)
        glGetIntegerv (GL_VERTEX_ARRAY_BINDING, &vertexArray);
    blend = glIsEnabled (GL_BLEND);
    scissor = glIsEnabled (GL_SCISSOR_TEST);
    glGetIntegerv (GL_BLEND_SRC_RGB, &blendSrcRGB);
    glGetIntegerv (GL_BLEND_DST_RGB, &blendDstRGB);
    glGetIntegerv (GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    glGetIntegerv (GL_BLEND_DST_ALPHA, &blendDstAlpha);
    GLint active = GL_TEXTURE0;
    glGetIntegerv (GL_ACTIVE_TEXTURE, &active);
    // The loop switches units to read each unit's 2-D binding, then puts the previously active
    // unit back.
    for (int unit = 0; unit < 8; ++unit)
    {
        glActiveTexture (GL_TEXTURE0 + static_cast<GLenum> (unit));
        glGetIntegerv (GL_TEXTURE_BINDING_2D, &textures[unit]);
    }
    glActiveTexture ((GLenum) active);
}

void GLStateGuard::restore() const noexcept
{
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) framebuffer);
    glViewport (viewport[0], viewport[1], viewport[2], viewport[3]);
    glUseProgram ((GLuint) program);
    if (glBindVertexArray != nullptr)
        glBindVertexArray ((GLuint) vertexArray);
    glBindBuffer (GL_ARRAY_BUFFER, (GLuint) arrayBuffer);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, (GLuint) elementBuffer);
    if (blend) glEnable (GL_BLEND); else glDisable (GL_BLEND);
    if (scissor) glEnable (GL_SCISSOR_TEST); else glDisable (GL_SCISSOR_TEST);
    // Blend factors are restored separately for RGB and alpha, as they were read.
    glBlendFuncSeparate ((GLenum) blendSrcRGB, (GLenum) blendDstRGB, (GLenum) blendSrcAlpha, (GLenum) blendDstAlpha);
    // The active unit saved in the constructor is not put back here; only the per-unit bindings
    // are.
    for (int unit = 7; unit >= 0; --unit)
    {
        glActiveTexture (GL_TEXTURE0 + static_cast<GLenum> (unit));
        glBindTexture (GL_TEXTURE_2D, (GLuint) textures[unit]);
    }
    // Ends on unit 0, as the framework's renderer expects after a pass.
}
} // namespace design
