#pragma once

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "Zelta/Sound.h"

namespace Zelta {

// A movie that plays nothing: what ICore::CreateMovie hands out until movie
// playback exists. It takes part in the device notices like a real movie.
class CMovieNull : public CBaseObject, public IMovie, public CGraphicsDeviceStateListener {
public:
    ZELTA_FORWARD_REFCOUNT()

    CMovieNull() { ListenToDeviceState(); }
};

}  // namespace Zelta
