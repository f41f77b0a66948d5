#pragma once

#include "Zelta/Thread.h"
#include "core/root/SoundHooks.h"

namespace Zelta {

// The sound manager. Kind -1 or 2 asks for the audio output (recorded as
// kind 2); any other kind leaves the manager without one, and its
// initialisation then fails.
class CSound : public SoundManagerHooks {
public:
    explicit CSound(int kind);
    ~CSound() override;

    // The output's result: 0, or negative (always -1 without an output).
    int Initialize() override;
    int Update() override;

    int GetKind() const { return m_kind; }
    bool HasOutput() const { return m_output > 0; }

private:
    int m_kind = 0;
    bool m_wantsOutput = false;
    int m_output = 0;
    CCriticalSection m_lock;
};

// Makes roots created from now on use this sound manager and the movie
// stand-in (registered where the library is assembled, or by a test).
void InstallAudio();

}  // namespace Zelta
