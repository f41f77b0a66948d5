// The model readers and the CSV table from arbitrary bytes: each entry point
// must answer 0 or -1 and never read or write out of bounds, whatever a
// damaged or forged file holds. Built once per reader (MODEL_FUZZ_BINARY,
// MODEL_FUZZ_TEXT, MODEL_FUZZ_CSV).

#include <cstddef>
#include <cstdint>
#include <string>

#include "ModelFakes.h"
#include "model/CSVLoader.h"
#include "model/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
#if defined(MODEL_FUZZ_CSV)
    Ostrel::CCSVLoader table;
    // Any answer is fine: the reader must only never crash or hang.
    (void)table.parse(bytes);
#else
#if defined(MODEL_FUZZ_BINARY)
    // Every input goes to the binary reader.
    if (bytes.compare(0, 3, "BIN") != 0) bytes.insert(0, "BIN");
#else
    if (bytes.compare(0, 3, "BIN") == 0) bytes[0] = 'b';
#endif
    static ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    files.put("fuzz.mdl", bytes);
    auto* model = new Ostrel::CModel(&graphics, &files);
    model->loadModel("fuzz.mdl");
    // The same bytes as a motion file and as a morph file of every mesh.
    model->loadMotion("fuzz.mdl");
    for (size_t i = 0; i < model->meshes.size(); ++i) model->loadMorph(model->meshes[i].name.c_str(), "fuzz.mdl");
    for (auto& [name, motion] : model->motions) motion->advance(100.0f);
    model->updateTransform();
    model->release();
#endif
    return 0;
}
