#version 330 core
// Separable blur of the occlusion buffer: seven taps along g_Step (one
// texel across or down) with binomial weights.
uniform sampler2D Texture0;

layout(std140) uniform PS_CB0 {
    vec4 g_Step;
};

in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    const float weights[4] = float[4](20.0, 15.0, 6.0, 1.0);
    vec4 sum = texture(Texture0, v_TexCoord) * weights[0];
    for (int i = 1; i < 4; ++i) {
        sum += texture(Texture0, v_TexCoord + g_Step.xy * float(i)) * weights[i];
        sum += texture(Texture0, v_TexCoord - g_Step.xy * float(i)) * weights[i];
    }
    o_Color = sum / 64.0;
}
