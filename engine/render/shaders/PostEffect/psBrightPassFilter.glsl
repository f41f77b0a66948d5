#version 330 core
// Keeps what is brighter than half intensity, stretched back to full range.
uniform sampler2D Texture0;
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec4 c = texture(Texture0, v_TexCoord);
    o_Color = vec4(max(c.rgb - vec3(0.5), vec3(0.0)) * 2.0, c.a);
}
