#version 330 core
// Screen-space ambient occlusion from a view-space normal buffer
// (Texture0, n * 0.5 + 0.5) and a linear depth buffer (Texture1, red:
// 0 at the near plane, 1 at the far plane). Eight samples on a disc of
// g_Radius view units around the pixel; a sample closer to the camera
// than the surface and in front of its normal occludes it, fading out
// past the radius. x of the result: 1 unoccluded, 0 fully occluded.
// g_Params: target width, height, radius, radius², strength, projected
// scale (pixels per view unit at distance 1), bias.
uniform sampler2D Texture0;
uniform sampler2D Texture1;

layout(std140) uniform PS_CB0 {
    mat4 g_TextureToView;
    mat4 g_InverseProjection;
    vec4 g_Size;    // width, height, radius, radius²
    vec4 g_Params;  // strength, projected scale, bias
};

in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

vec3 ViewPosition(vec2 uv)
{
    vec4 q = vec4(uv, texture(Texture1, uv).r, 1.0) * g_TextureToView;
    return vec3(q.x * q.z * g_InverseProjection[0][0], q.y * q.z * g_InverseProjection[1][1], q.z);
}

void main()
{
    vec3 p = ViewPosition(v_TexCoord);
    vec3 n = normalize(texture(Texture0, v_TexCoord).xyz * 2.0 - 1.0);
    float pixels = g_Size.z * g_Params.y / max(p.z, 1e-4);
    float occlusion = 0.0;
    for (int i = 0; i < 8; ++i) {
        float angle = float(i) * 0.785398;
        float reach = (float(i % 2) + 1.0) * 0.5;
        vec2 offset = vec2(cos(angle), sin(angle)) * pixels * reach / g_Size.xy;
        vec3 d = ViewPosition(v_TexCoord + offset) - p;
        float distance2 = dot(d, d);
        float facing = max(dot(n, d) / sqrt(max(distance2, 1e-8)) - g_Params.z, 0.0);
        occlusion += facing * max(1.0 - distance2 / g_Size.w, 0.0);
    }
    float ao = clamp(1.0 - occlusion / 8.0 * g_Params.x, 0.0, 1.0);
    o_Color = vec4(ao, ao, ao, 1.0);
}
