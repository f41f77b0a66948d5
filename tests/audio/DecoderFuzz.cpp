// Feeds arbitrary bytes to the three file decoders (as a .wav, an .ogg and a
// .flac file): each either refuses the file or reads it to its end, after a
// seek too, without reading or writing out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "audio/SoundDecoder.h"
#include "support/FuzzScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AudioTest::EngineFiles files;
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> buffer(4096 + 3);
    for (const char* extension : {".wav", ".ogg", ".flac"}) {
        const std::string path = ZeltaTest::fuzzScratchPath(std::string("decoder") + extension);
        AudioTest::WriteFile(path, bytes);
        Zelta::CSoundDecoder* decoder = Zelta::CreateSoundDecoder(nullptr, AudioTest::EnginePath(path), 1);
        if (decoder) {
            for (int pass = 0; pass < 2; ++pass) {
                // Reads of an odd size, at most a few megabytes of output.
                for (int i = 0; i < 1000 && decoder->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), 0) > 0; ++i) {
                }
                decoder->Seek(decoder->GetDataSize() / 2);
            }
            decoder->Release();
        }
        unlink(path.c_str());
    }
    return 0;
}
