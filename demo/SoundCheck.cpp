// zelta_sound_check: exits with 0 when the engine can open the sound output
// the game program would play through, 1 when it cannot (the engine says why
// on the standard error). demo/run-game asks it before starting the demo, so
// that a machine without a sound output runs the demo without sound instead
// of stopping at the program's sound error.

#include "Zelta/Core.h"
#include "Zelta/Sound.h"

int main()
{
    Zelta::ICore* core = Zelta::CreateZelta();
    if (!core) return 1;
    // The kind the game program asks for when its settings name none.
    Zelta::ISound* sound = core->GetSound(-1);
    const int status = sound ? 0 : 1;
    if (sound) sound->Release();
    core->Finalize();
    Zelta::ReleaseZelta();
    return status;
}
