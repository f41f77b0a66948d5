#pragma once

// The model reader as it was before a binary file that ends inside a chunk
// was refused whole: the oracle of the generated model test, which loads
// every model with it and with the reader of today.

// The reader of model, motion and morph files that begin with "BIN":
// little-endian chunks found by a byte scan, with text tokens for the
// version, the texture-file list and the material blocks. A chunk that
// fails is left out of the model; the rest of the file still loads.

#include <string>

#include "MdlLoader.h"

namespace Ostrel::Before {

class CMdlLoaderBin : public CMdlLoader {
public:
    using CMdlLoader::CMdlLoader;

    int loadMotion() override;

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
    // The next tag of a loop "until the closing brace"; false when it ends.
    bool nextTag(char tag[4]);

    void readVersion() override;
    void readFrame(CModelFrame* parent) override;
    void readMesh() override;
    void readMorph() override;
    void readMotionSet() override;
    void readRootFrame() override;
    void readTextureFileList() override;
    void runChunk(const std::function<void()>& read) override;
    void readSkin(SModelMesh& mesh);
    void readMotionSetV1();
    void readMotionV2();
    void readMorphMesh(SModelMesh& mesh) override;

    // Runs one chunk; a ChunkFailure leaves it out.
    template <class F>
    bool chunk(F&& body);
};

}  // namespace Ostrel::Before
