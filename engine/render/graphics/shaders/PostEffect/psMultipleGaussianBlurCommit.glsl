#version 330 core
// Adds up to four blurred levels onto the base picture.
uniform sampler2D Texture0;
uniform sampler2D Texture1;
uniform sampler2D Texture2;
uniform sampler2D Texture3;
uniform sampler2D Texture4;
uniform sampler2D Texture5;
layout(std140) uniform PS_CB0 {
    vec4 g_LevelWeights;
};
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

void main()
{
    vec4 base = texture(Texture0, v_TexCoord);
    vec3 glow = texture(Texture2, v_TexCoord).rgb * g_LevelWeights.x + texture(Texture3, v_TexCoord).rgb * g_LevelWeights.y +
                texture(Texture4, v_TexCoord).rgb * g_LevelWeights.z + texture(Texture5, v_TexCoord).rgb * g_LevelWeights.w;
    o_Color = vec4(base.rgb + glow, base.a);
}
