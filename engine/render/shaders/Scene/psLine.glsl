#version 330 core
// Outlines of the models drawn with the line material: a dark edge where
// the linear depth (Texture0, red: 0 near, 1 far) or the view-space normal
// (Texture1, n * 0.5 + 0.5) jumps between the pixel and its eight
// neighbours. g_Offsets: the eight neighbour steps in texture units;
// g_Range.x: far - near, which turns depth steps into view units.
uniform sampler2D Texture0;
uniform sampler2D Texture1;

layout(std140) uniform PS_CB0 {
    vec4 g_Offsets[4];
    vec4 g_Range;
};

in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    float depth = texture(Texture0, v_TexCoord).r;
    vec3 normal = texture(Texture1, v_TexCoord).xyz * 2.0 - 1.0;
    float edge = 0.0;
    for (int i = 0; i < 8; ++i) {
        vec4 pair = g_Offsets[i / 2];
        vec2 offset = (i % 2) == 0 ? pair.xy : pair.zw;
        float d = texture(Texture0, v_TexCoord + offset).r;
        vec3 n = texture(Texture1, v_TexCoord + offset).xyz * 2.0 - 1.0;
        float gap = abs(d - depth) * max(g_Range.x, 1.0);
        edge = max(edge, smoothstep(2.0, 8.0, gap));
        edge = max(edge, smoothstep(0.4, 0.8, 1.0 - dot(normal, n)));
    }
    o_Color = vec4(0.0, 0.0, 0.0, edge);
}
