#pragma once

// The model reader as it was before a binary file that ends inside a chunk
// was refused whole: the oracle of the generated model test, which loads
// every model with it and with the reader of today.

// The reader of model, motion and morph files written as text: chunk tags
// found by the same byte scan as the binary format, everything inside them
// read as tokens. Any mismatch ends the whole load; text files never add
// motions.

#include <string>

#include "MdlLoader.h"

namespace Ostrel::Before {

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
    void runChunk(const std::function<void()>& read) override;
    void readSkin(SModelMesh& mesh);
    void readMorphMesh(SModelMesh& mesh) override;

    // A count read as a token that must announce no more values than the
    // bytes left could hold (one byte each at least).
    int readCount(int valuesEach, const char* message);
    // Reads tokens until a closing brace; false at the end of the file.
    bool nextTag();
};

}  // namespace Ostrel::Before
