#version 330 core
// Bloom: the base picture (Texture0) with the blurred bright levels
// (Texture1 onwards) added; slots left empty add nothing.
uniform sampler2D Texture0;
uniform sampler2D Texture1;
uniform sampler2D Texture2;
uniform sampler2D Texture3;
uniform sampler2D Texture4;
uniform sampler2D Texture5;
uniform sampler2D Texture6;
uniform sampler2D Texture7;
uniform sampler2D Texture8;
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec4 base = texture(Texture0, v_TexCoord);
    vec3 glow = texture(Texture1, v_TexCoord).rgb + texture(Texture2, v_TexCoord).rgb +
                texture(Texture3, v_TexCoord).rgb + texture(Texture4, v_TexCoord).rgb +
                texture(Texture5, v_TexCoord).rgb + texture(Texture6, v_TexCoord).rgb +
                texture(Texture7, v_TexCoord).rgb + texture(Texture8, v_TexCoord).rgb;
    o_Color = vec4(min(base.rgb + glow, vec3(1.0)), base.a);
}
