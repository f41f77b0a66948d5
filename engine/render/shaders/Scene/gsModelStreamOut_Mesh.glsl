#version 330 core
// Writes each transformed vertex of the model pass, unchanged, to the
// stream-output buffer: six float4 values in capture order.
layout(points) in;
layout(points, max_vertices = 1) out;

in vec4 gs_Position[];
in vec4 gs_Color[];
in vec4 gs_TexCoord[];
in vec4 gs_Normal[];
in vec4 gs_Tangent[];
in vec4 gs_Binormal[];

out vec4 so_Position;
out vec4 so_Color;
out vec4 so_TexCoord0;
out vec4 so_TexCoord1;
out vec4 so_TexCoord2;
out vec4 so_TexCoord3;

void main()
{
    so_Position = gs_Position[0];
    so_Color = gs_Color[0];
    so_TexCoord0 = gs_TexCoord[0];
    so_TexCoord1 = gs_Normal[0];
    so_TexCoord2 = gs_Tangent[0];
    so_TexCoord3 = gs_Binormal[0];
    gl_Position = gs_Position[0];
    EmitVertex();
    EndPrimitive();
}
