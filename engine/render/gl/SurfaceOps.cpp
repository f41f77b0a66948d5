/*
 * Copies a colour texture into another of the same size and clears one depth texture, each through
 * framebuffers made for that single call. Arguments are checked before any GL state is touched, so
 * a refusal of them leaves everything as it was. After that a scope object empties the GL error
 * queue, notes the bindings and creates two framebuffer names; the final glGetError therefore
 * speaks for the operation itself.
 */
#include "render/gl/SurfaceOps.h"

#include "render/gl/GLObjects.h"

namespace Zelta {

namespace {

// Saves the framebuffer bindings and puts them back when it goes.
class FramebufferScope {
public:
    FramebufferScope()
    {
        // Errors left by earlier calls must not be taken for ours.
        while (glGetError() != GL_NO_ERROR) {
        }
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
        glGenFramebuffers(2, m_fbos);
    }
    // The old bindings return first: deleting a framebuffer that is still bound would set that
    // binding to 0.
    ~FramebufferScope()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_read));
        glDeleteFramebuffers(2, m_fbos);
    }
    FramebufferScope(const FramebufferScope&) = delete;
    FramebufferScope& operator=(const FramebufferScope&) = delete;
    GLuint First() const { return m_fbos[0]; }
    GLuint Second() const { return m_fbos[1]; }

private:
    GLint m_draw = 0, m_read = 0;
    GLuint m_fbos[2] = {};
};

bool Usable(CGpuTexture* texture) { return texture && texture->GetName() && !texture->IsBackBuffer(); }

}  // namespace

int CopyTextureContents(CGpuTexture* source, CGpuTexture* target)
{
    if (!Usable(source) || !Usable(target) || source->GetWidth() != target->GetWidth() ||
        source->GetHeight() != target->GetHeight())
        return -1;
    GL::TextureFormat format{};
    if (!GL::TranslateTextureFormat(source->GetFormat(), format) || format.depth) return -1;
    FramebufferScope scope;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scope.First());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->GetName(), 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scope.Second());
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->GetName(), 0);
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &buffer);
    // Blits and buffer clears obey the scissor box; left on, it would keep texels outside it
    // unchanged.
    glDisable(GL_SCISSOR_TEST);
    const int w = source->GetWidth(), h = source->GetHeight();
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return glGetError() == GL_NO_ERROR ? 0 : -1;
}

int ClearDepthTexture(CGpuTexture* target, bool depth, bool stencil)
{
    if (!Usable(target)) return -1;
    GL::TextureFormat format{};
    if (!GL::TranslateTextureFormat(target->GetFormat(), format) || !format.depth) return -1;
    FramebufferScope scope;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scope.First());
    // A format with stencil goes to the combined attachment, so that either part can be cleared.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                           GL_TEXTURE_2D, target->GetName(), 0);
    glDrawBuffer(GL_NONE);
    glDisable(GL_SCISSOR_TEST);
    // Buffer clears obey the write masks as well, so a mask left by a draw could suppress them.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    // Asking for stencil alone on a depth-only format clears nothing and still returns 0.
    stencil = stencil && format.stencil;
    if (depth && stencil)
        glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
    else if (depth) {
        const float one = 1.0f;
        glClearBufferfv(GL_DEPTH, 0, &one);
    } else if (stencil) {
        const GLint zero = 0;
        glClearBufferiv(GL_STENCIL, 0, &zero);
    }
    return glGetError() == GL_NO_ERROR ? 0 : -1;
}

}  // namespace Zelta
