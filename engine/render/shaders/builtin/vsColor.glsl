#version 330 core
// Colour pass: unit quad corners placed by g_Transform, one flat colour.
layout(location = 0) in vec4 in_Position;

layout(std140) uniform VS_CB0 {
    mat4 g_Transform;
    vec4 g_Color;
};

out vec4 v_Color;

void main()
{
    gl_Position = in_Position * g_Transform;
    v_Color = g_Color;
}
