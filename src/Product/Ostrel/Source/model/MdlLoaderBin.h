#pragma once

// The reader of model, motion and morph files that begin with "BIN":
// little-endian chunks found by a byte scan, with text tokens for the
// version, the texture-file list and the material blocks. A chunk that
// fails is left out of the model; the rest of the file still loads.

#include <string>

#include "model/MdlLoader.h"

namespace Ostrel {

class CMdlLoaderBin : public CMdlLoader {
public:
    using CMdlLoader::CMdlLoader;

    int loadModel() override;
    int loadMotion() override;
    int loadMorph(const std::string& meshName) override;

protected:
    [[noreturn]] void mismatch(const char* message) override { throw ChunkFailure{message}; }

    // A NUL-terminated string; blanks and tabs before it are skipped.
    std::string readString();
    float readFloat32();
    void skipBytes(int64_t n);
    // Consumes the brace when the next byte is one; returns it or 0.
    int readBrace();
    // Whether a loop "until the closing brace" ends here: a closing brace
    // (consumed) or the end of the file.
    bool closes();

    void readVersion();
    void readFrame(CModelFrame* parent);
    void readMesh();
    void readSkin(SModelMesh& mesh);
    void readMorph();
    void readMotionSet();
    void readMotionSetV1();
    void readMotionV2();
    void readMorphMesh(SModelMesh& mesh);
    void readMaterialList(MeshBuild& build);

    // Runs one chunk; a ChunkFailure leaves it out.
    template <class F>
    bool chunk(F&& body);
};

}  // namespace Ostrel
