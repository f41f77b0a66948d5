#version 330 core
// Copy pass: unit quad placed by g_Transform, texture coordinates by
// g_TransformUv.
layout(location = 0) in vec4 in_Position;
layout(location = 2) in vec4 in_TexCoord;

layout(std140) uniform VS_CB0 {
    mat4 g_Transform;
    mat4 g_TransformUv;
};

out vec2 v_TexCoord;

void main()
{
    gl_Position = in_Position * g_Transform;
    v_TexCoord = (in_TexCoord * g_TransformUv).xy;
}
