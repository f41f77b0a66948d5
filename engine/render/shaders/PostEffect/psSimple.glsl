#version 330 core
uniform sampler2D Texture0;
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    o_Color = texture(Texture0, v_TexCoord);
}
