#pragma once

#include "Zelta/Interface.h"
#include "Zelta/Sound.h"

namespace Zelta {

// The sound manager as the root drives it: made on the first ICore::GetSound,
// ticked once per engine frame, released by Finalize.
class SoundManagerHooks : public CBaseObject, public ISound {
public:
    ZELTA_FORWARD_REFCOUNT()

    // 0, or negative: the root releases the manager and GetSound answers null.
    virtual int Initialize() = 0;
    // Once per engine frame.
    virtual int Update() = 0;
};

// Makes the sound manager for the kind ICore::GetSound was asked for; null
// when there is none of that kind.
using SoundManagerFactory = SoundManagerHooks* (*)(int kind);
// Makes one movie with one reference for the caller; null on failure.
using MovieFactory = IMovie* (*)();

// The audio module's factories, registered where the library is assembled
// (null unregisters). Without a sound factory GetSound answers null; without
// a movie factory CreateMovie does.
void SetSoundManagerFactory(SoundManagerFactory factory);
void SetMovieFactory(MovieFactory factory);
SoundManagerHooks* CreateSoundManager(int kind);
IMovie* CreateMovieObject();

}  // namespace Zelta
