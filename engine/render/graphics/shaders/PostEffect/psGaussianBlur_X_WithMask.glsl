#version 330 core
// Separable Gaussian blur, direction X, mixed with the source by the mask's alpha.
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

// The offsets are stored as the transpose of four pairs per two rows.
vec2 Offset(int i)
{
    int row = (i % 2 == 0) ? 0 : 2;
    return vec2(g_Near[row][i / 2], g_Near[row + 1][i / 2]);
}

// Taps at 0 and at each step to both sides.
vec4 Blur()
{
    vec4 sum = texture(Texture0, v_TexCoord) * Weight(0);
    for (int i = 1; i < 8; ++i) {
        vec2 offset = Offset(i);
        sum += (texture(Texture0, v_TexCoord + offset) + texture(Texture0, v_TexCoord - offset)) * Weight(i);
    }
    return sum;
}

void main()
{
    float amount = texture(Texture1, v_TexCoord).a;
    o_Color = mix(texture(Texture0, v_TexCoord), Blur(), amount);
}
