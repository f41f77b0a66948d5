#version 330 core
// Separable Gaussian blur, direction Y.
uniform sampler2D Texture0;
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

vec2 Offset(int i)
{
    vec4 pair = g_Near[i / 2];
    return (i % 2 == 0) ? pair.xy : pair.zw;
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

void main() { o_Color = Blur(); }
