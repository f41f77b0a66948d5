#pragma once

// The reader of model, motion and morph files written as text: chunk tags
// found by the same byte scan as the binary format, everything inside them
// read as tokens. Any mismatch ends the whole load; text files never add
// motions.

#include <string>

#include "model/MdlLoader.h"

namespace Ostrel {

class CMdlLoaderText : public CMdlLoader {
public:
    using CMdlLoader::CMdlLoader;

    int loadMotion() override;

protected:
    [[noreturn]] void mismatch(const char* message) override { failWithMessage(message); }

    void readVersion() override;
    void readFrame(CModelFrame* parent) override;
    void readMesh() override;
    void readMorph() override;
    void readMotionSet() override;
    void readRootFrame() override;
    void readTextureFileList() override;
    void runChunk(int64_t start, const std::function<void()>& read, bool tokenFailuresToo = false) override;
    void readSkin(SModelMesh& mesh);
    void readMorphMesh(SModelMesh& mesh) override;

    // A count read as a token that must announce no more values than the
    // bytes left could hold (one byte each at least).
    int readCount(int valuesEach, const char* message);
    // Reads tokens until a closing brace; false at the end of the file.
    bool nextTag();
};

}  // namespace Ostrel
