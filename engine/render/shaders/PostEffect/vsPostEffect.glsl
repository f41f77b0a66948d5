#version 330 core
// Screen quad of every post effect: the unit quad placed on the target by
// g_Transform, its texture coordinates spread over the source rectangle.
layout(location = 0) in vec4 in_Position;
layout(location = 2) in vec4 in_TexCoord;

layout(std140) uniform VS_CB0 {
    vec4 g_Value;  // x: the draw's value
    mat4 g_Transform;
    vec4 g_SourceRect;  // left, top, right, bottom
};

out vec2 v_TexCoord;
out float v_Value;

void main()
{
    gl_Position = in_Position * g_Transform;
    v_TexCoord = mix(g_SourceRect.xy, g_SourceRect.zw, in_TexCoord.xy);
    v_Value = g_Value.x;
}
