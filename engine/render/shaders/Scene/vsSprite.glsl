#version 330 core
// Textured 3D quad: position and colour in slot 0, texture coordinate in
// slot 1.
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Color;
layout(location = 2) in vec2 in_TexCoord;

layout(std140) uniform VS_CB0 {
    mat4 g_WorldViewProjection;
    vec4 g_Color;
};

out vec4 v_Color;
out vec2 v_TexCoord;

void main()
{
    gl_Position = vec4(in_Position, 1.0) * g_WorldViewProjection;
    v_Color = in_Color * g_Color;
    v_TexCoord = in_TexCoord;
}
