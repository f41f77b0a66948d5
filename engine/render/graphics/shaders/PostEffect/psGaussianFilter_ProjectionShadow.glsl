#version 330 core
// 13-tap Gaussian over the diamond of radius 2.
uniform sampler2D Texture0;
layout(std140) uniform PS_CB1 {
    vec4 g_TapOffsets[13];
    vec4 g_TapWeights[13];
};
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 13; ++i) sum += texture(Texture0, v_TexCoord + g_TapOffsets[i].xy) * g_TapWeights[i];
    o_Color = sum;
}
