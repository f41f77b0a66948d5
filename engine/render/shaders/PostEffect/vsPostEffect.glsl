#version 330 core
// Screen quad of every post effect: position and texture coordinate come
// ready from the vertex buffer.
layout(location = 0) in vec4 in_Position;
layout(location = 2) in vec4 in_TexCoord;

out vec2 v_TexCoord;

void main()
{
    gl_Position = in_Position;
    v_TexCoord = in_TexCoord.xy;
}
