#version 330 core
// Coloured 3D primitive: position times the world-view-projection matrix of
// vertex constant buffer 0, vertex colour passed through.
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Color;

layout(std140) uniform VS_CB0 {
    mat4 g_WorldViewProjection;
    vec4 g_Color;
};

out vec4 v_Color;

void main()
{
    gl_Position = vec4(in_Position, 1.0) * g_WorldViewProjection;
    v_Color = in_Color * g_Color;
}
