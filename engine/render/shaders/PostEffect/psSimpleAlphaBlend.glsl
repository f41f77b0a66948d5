#version 330 core
// Copy with the draw's value as opacity.
uniform sampler2D Texture0;
in vec2 v_TexCoord;
in float v_Value;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec4 c = texture(Texture0, v_TexCoord);
    o_Color = vec4(c.rgb, c.a * v_Value);
}
