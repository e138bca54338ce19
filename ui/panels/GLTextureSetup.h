#pragma once

#include <juce_opengl/juce_opengl.h>

/** Makes a 2-D texture, binds it to the active unit and sets its filters and wrapping.
    OpenGL render thread with a context current. */
inline GLuint createBoundTexture (GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT)
{
    using namespace juce::gl;
    GLuint name = 0;
    glGenTextures (1, &name);
    glBindTexture (GL_TEXTURE_2D, name);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
    return name;
}
