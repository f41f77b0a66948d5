#version 330 core
// Box average of a 2x2 block of the source. The offsets name texel
// corners; half a texel more lands every tap on a texel centre.
uniform sampler2D Texture0;
layout(std140) uniform PS_CB0 {
    vec4 g_Offsets[8];  // two offsets per register
};
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec2 half_texel = 0.5 / vec2(textureSize(Texture0, 0));
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i) {
        vec4 pair = g_Offsets[i / 2];
        vec2 offset = (i % 2 == 0) ? pair.xy : pair.zw;
        sum += texture(Texture0, v_TexCoord + offset + half_texel);
    }
    o_Color = sum / float(4);
}
