#pragma once

#include "Zelta/Interface.h"
#include "Zelta/Sound.h"
#include "Zelta/Thread.h"

namespace Zelta {

// The sound manager. Kind -1 or 2 asks for the audio output (recorded as
// kind 2); any other kind leaves the manager without one, and its
// initialisation then fails.
class CSound : public CBaseObject, public ISound {
public:
    ZELTA_FORWARD_REFCOUNT()

    explicit CSound(int kind);
    ~CSound() override;

    // The output's result: 0, or negative (always -1 without an output).
    virtual int Initialize();
    // Once per engine frame.
    virtual int Update();

    int GetKind() const { return m_kind; }
    bool HasOutput() const { return m_output > 0; }

private:
    int m_kind = 0;
    bool m_wantsOutput = false;
    int m_output = 0;
    CCriticalSection m_lock;
};

}  // namespace Zelta
