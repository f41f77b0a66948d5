# Runs the renderer's shader embedder over this part's shaders and renames
# the lookup it writes, so both tables live in one library.
# Run with -DEMBEDDER=script -DFINAL=file -DROOT=shader-folder -DFILES=a|b|...
set(OUTPUT ${FINAL}.raw)
include(${EMBEDDER})
file(READ ${OUTPUT} text)
string(REPLACE "FindEmbeddedShader" "FindGraphicsShader" text "${text}")
string(REPLACE "#include \"render/ShaderManager.h\"" "#include \"render/graphics/GraphicsShaders.h\"" text "${text}")
file(WRITE ${FINAL}.tmp "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${FINAL}.tmp ${FINAL})
