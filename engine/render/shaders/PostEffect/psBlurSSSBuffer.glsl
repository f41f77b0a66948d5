#version 330 core
// Separable subsurface-scattering blur. Texture0: the lit colour; Texture1:
// linear depth (red, 0 near, 1 far); Texture2: scattering width (red, in
// view units; 0 keeps the pixel). PS_CB0: the step direction (x corrected
// by the aspect ratio) and the field of view in degrees, near, far and
// far - near, then 25 kernel entries (weight rgb, offset), centre first.
uniform sampler2D Texture0;
uniform sampler2D Texture1;
uniform sampler2D Texture2;

layout(std140) uniform PS_CB0 {
    vec4 g_Direction;  // x, y, unused, field of view in degrees
    vec4 g_Depth;      // near, far, far - near
    vec4 g_Kernel[25];
};

in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec4 centre = texture(Texture0, v_TexCoord);
    float width = texture(Texture2, v_TexCoord).r;
    if (width <= 0.0) {
        o_Color = centre;
        return;
    }
    float depth = g_Depth.x + texture(Texture1, v_TexCoord).r * g_Depth.z;
    float window = 1.0 / tan(0.5 * radians(g_Direction.w));
    vec2 stepSize = width * window / max(depth, 1e-4) * g_Direction.xy / 3.0;
    vec3 sum = centre.rgb * g_Kernel[0].rgb;
    vec3 total = g_Kernel[0].rgb;
    for (int i = 1; i < 25; ++i) {
        vec2 uv = v_TexCoord + g_Kernel[i].a * stepSize;
        sum += texture(Texture0, uv).rgb * g_Kernel[i].rgb;
        total += g_Kernel[i].rgb;
    }
    o_Color = vec4(sum / total, centre.a);
}
