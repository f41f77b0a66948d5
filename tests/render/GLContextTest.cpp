// The GL context seam when the game's window goes away before the renderer.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include "platform/GLContext.h"

using Zelta::Platform::GLContext;

TEST(GLContext, OutlivesABorrowedWindow)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 32, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    std::string error;
    std::unique_ptr<GLContext> context = GLContext::CreateOnSdlWindow(window, 32, 16, &error);
    ASSERT_TRUE(context) << error;
    EXPECT_EQ(context->GetWindow(), window);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_TRUE(glIsTexture(texture));

    // The window system drops the current context with its window.
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_DestroyWindow(window);
    EXPECT_EQ(context->GetWindow(), nullptr);
    EXPECT_EQ(context->Present(0), 2);
    int width = 0, height = 0;
    context->GetDrawableSize(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);

    // Objects are still given back, the context current without the window.
    ASSERT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    ASSERT_TRUE(GLContext::EnsureCurrent()) << SDL_GetError();
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    EXPECT_TRUE(glIsTexture(texture));
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    context.reset();
    SDL_GL_MakeCurrent(nullptr, nullptr);
    EXPECT_FALSE(GLContext::EnsureCurrent()) << "no live context: nothing to make current";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
