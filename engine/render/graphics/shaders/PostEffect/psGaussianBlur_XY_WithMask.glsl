#version 330 core
// Separable Gaussian blur, direction XY, mixed with the source by the mask's alpha.
uniform sampler2D Texture0;
uniform sampler2D Texture1;
layout(std140) uniform PS_CB0 {
    vec4 g_Weights[2];  // weight of the centre, then of each step outwards
    vec4 g_NX[2];
    vec4 g_Unused[2];
    vec4 g_Near[4];  // two offsets per register (masked: a transposed 4 x 4)
    vec4 g_Far[4];
    vec4 g_Step;  // eight steps, x and y
};
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

float Weight(int i) { return g_Weights[i / 4][i % 4]; }

// Both directions at once: the product of the two one-dimensional kernels.
vec4 Blur()
{
    vec2 unit = g_Step.xy / 8.0;
    vec4 sum = vec4(0.0);
    for (int j = -7; j <= 7; ++j)
        for (int i = -7; i <= 7; ++i)
            sum += texture(Texture0, v_TexCoord + vec2(float(i), float(j)) * unit) * Weight(abs(i)) * Weight(abs(j));
    return sum;
}

void main()
{
    float amount = texture(Texture1, v_TexCoord).a;
    o_Color = mix(texture(Texture0, v_TexCoord), Blur(), amount);
}
