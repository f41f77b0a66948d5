#pragma once

// The reader of model, motion and morph files that begin with "BIN":
// little-endian chunks found by a byte scan, with text tokens for the
// version, the texture-file list and the material blocks. A chunk that
// fails is left out of the model; the rest of the file still loads, unless
// it is one of the file's own chunks and the file ends inside it.

#include <string>
#include <vector>

#include "model/MdlLoader.h"

namespace Ostrel {

class CMdlLoaderBin : public CMdlLoader {
public:
    using CMdlLoader::CMdlLoader;

    int loadMotion() override;

protected:
    [[noreturn]] void mismatch(const char* message) override { throw ChunkFailure{message}; }
    [[noreturn]] void cutShort() override;

    // A NUL-terminated string, kept whole; blanks and tabs before it are
    // skipped.
    std::string readString();
    float readFloat32();
    void skipBytes(int64_t n);
    // Consumes the brace when the next byte is one; returns it or 0 (also
    // at the end of the file, where the chunk has run out).
    int readBrace();
    // Whether a loop "until the closing brace" ends here: a closing brace
    // (consumed) or the end of the file (the chunk has run out).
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
    void runChunk(int64_t start, const std::function<void()>& read, bool tokenFailuresToo = false) override;
    void settleChunks() override;
    void readSkin(SModelMesh& mesh);
    void readMotionSetV1();
    void readMotionV2();
    void readMorphMesh(SModelMesh& mesh) override;

    // How each chunk the load ran ended: its tag's position, where its read
    // stopped, and whether it was read, failed, or ran out of file.
    struct ChunkRun {
        enum Outcome { Read, Failed, RanOut };
        int64_t start;
        int64_t end;
        Outcome outcome;
    };
    std::vector<ChunkRun> m_runs;
};

}  // namespace Ostrel
