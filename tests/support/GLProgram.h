#pragma once

// A GL program linked straight from source, for tests and benchmarks that
// draw with GL of their own beside the engine.

#include <epoxy/gl.h>

namespace ZeltaTest {

// A program from vertex and fragment source; 0 when it does not link.
inline GLuint LinkProgram(const char* vertexSource, const char* fragmentSource)
{
    auto compile = [](GLenum kind, const char* text) {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint a = compile(GL_VERTEX_SHADER, vertexSource), b = compile(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(program, a);
    glAttachShader(program, b);
    glLinkProgram(program);
    glDeleteShader(a);
    glDeleteShader(b);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace ZeltaTest
