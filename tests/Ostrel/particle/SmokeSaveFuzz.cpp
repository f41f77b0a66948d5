// The smoke's state block read from arbitrary bytes: the restore, then the
// restored smoke drawn and updated, must neither crash nor read outside its
// point store, whatever a damaged or forged save holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/File.h"
#include "app/FrameClock.h"
#include "app/Task.h"
#include "particle/SQSmoke.h"
#include "support/FuzzScratchFile.h"

namespace {

class FuzzTask : public Ostrel::CTask {
public:
    int step() override { return 0; }
    int render() override { return 0; }
};

class StreamObject : public Ostrel::CTaskObject, public Ostrel::IStreamHolder {
public:
    explicit StreamObject(Ostrel::CFile& stream) : CTaskObject("save"), m_stream(stream) {}
    Ostrel::CFile* getStream() override { return &m_stream; }

private:
    Ostrel::CFile& m_stream;
};

const std::string& inputPath()
{
    static const std::string path = ZeltaTest::fuzzScratchPath("smoke.sav");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Ostrel::CFile stream;
    if (stream.open(inputPath().c_str(), 0, 0, 0) != 0) return 0;
    FuzzTask task;
    auto* holder = new StreamObject(stream);
    task.addObject(holder);
    auto* smoke = new Ostrel::Squirrel::SQSmoke("smoke");
    smoke->setOwnerTask(&task);
    smoke->deserialize("save");
    // Drawing before the next update reads the restored store; then two
    // frames regenerate it.
    for (int frame = 0; frame < 3; ++frame) {
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        smoke->updateTransform();
        smoke->prepareDraw();
        smoke->draw();
        smoke->update();
    }
    smoke->release();
    task.removeObject(holder);
    holder->release();
    return 0;
}
