#version 330 core
// Particle quads: world-space position and colour in stream 0, texture
// coordinate in stream 1. VS_CB0: view-projection (transposed), an unused
// matrix, and the clip-to-texture matrix that gives the screen position
// where the destination copy is read.
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Color;
layout(location = 2) in vec2 in_TexCoord;

layout(std140) uniform VS_CB0 {
    mat4 g_ViewProjection;
    mat4 g_Unused;
    mat4 g_ClipToTexture;
};

out vec4 v_Color;
out vec2 v_TexCoord;
out vec4 v_Screen;

void main()
{
    gl_Position = vec4(in_Position, 1.0) * g_ViewProjection;
    v_Screen = gl_Position * g_ClipToTexture;
    v_Color = in_Color;
    v_TexCoord = in_TexCoord;
}
