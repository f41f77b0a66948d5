#version 330 core
// Edge smoothing of the scene colour: where the luminance of the four
// diagonal neighbours differs, the pixel is blended along the edge
// direction, one and a half texels each way. g_Texel: 1 / width,
// 1 / height.
uniform sampler2D Texture0;

layout(std140) uniform PS_CB0 {
    vec4 g_Texel;
};

in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main()
{
    vec4 centre = texture(Texture0, v_TexCoord);
    vec2 t = g_Texel.xy;
    float nw = Luma(texture(Texture0, v_TexCoord + vec2(-t.x, -t.y)).rgb);
    float ne = Luma(texture(Texture0, v_TexCoord + vec2(t.x, -t.y)).rgb);
    float sw = Luma(texture(Texture0, v_TexCoord + vec2(-t.x, t.y)).rgb);
    float se = Luma(texture(Texture0, v_TexCoord + vec2(t.x, t.y)).rgb);
    float m = Luma(centre.rgb);
    float lo = min(m, min(min(nw, ne), min(sw, se)));
    float hi = max(m, max(max(nw, ne), max(sw, se)));
    if (hi - lo < max(0.0312, hi * 0.125)) {
        o_Color = centre;
        return;
    }
    vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    float reduce = max((nw + ne + sw + se) * 0.03125, 1.0 / 128.0);
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-8.0), vec2(8.0)) * t;
    vec3 a = 0.5 * (texture(Texture0, v_TexCoord - dir * (1.0 / 6.0)).rgb +
                    texture(Texture0, v_TexCoord + dir * (1.0 / 6.0)).rgb);
    vec3 b = 0.5 * a + 0.25 * (texture(Texture0, v_TexCoord - dir * 0.5).rgb +
                               texture(Texture0, v_TexCoord + dir * 0.5).rgb);
    float lb = Luma(b);
    o_Color = vec4((lb < lo || lb > hi) ? a : b, centre.a);
}
