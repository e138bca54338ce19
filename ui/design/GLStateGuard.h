#pragma once

#include <juce_opengl/juce_opengl.h>

namespace design
{
/** Saves the GL state that a raw effect pass disturbs and puts it back when the scope ends, on
    every way out: the bound framebuffer, the viewport, the program, the array, element and
    vertex-array bindings, blending, the scissor test and the 2-D textures of units 0..7; the
    active unit is left at 0. The framework's renderer caches these bindings, so a pass that
    changed them without restoring would make its next fills draw with stale state.
    OpenGL thread, with a context current; allocates nothing. */
class GLStateGuard
{
public:
    GLStateGuard() noexcept;
    ~GLStateGuard() { restore(); }

    /** Puts the saved state back now (the destructor does it again): a pass calls it before it
        hands drawing back to the framework's renderer in the middle of its work. */
    void restore() const noexcept;

    GLint framebuffer = 0;
    GLint viewport[4] {};

private:
    GLint program = 0, arrayBuffer = 0, elementBuffer = 0, vertexArray = 0;
    GLint blendSrcRGB = 0, blendDstRGB = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    GLboolean blend = 0, scissor = 0;
    GLint textures[8] {};
    JUCE_DECLARE_NON_COPYABLE (GLStateGuard)
};
} // namespace design
