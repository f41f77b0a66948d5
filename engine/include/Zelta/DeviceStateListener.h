#pragma once

#include "Zelta/Export.h"

namespace Zelta {

// Base of engine objects that react to the graphics device going away and
// coming back, to screen resizes and to window moves. The root sends the
// notices; a subclass registers itself with ListenToDeviceState() in its
// constructor, and this base unregisters it when it goes.
class ZELTA_API CGraphicsDeviceStateListener {
public:
    CGraphicsDeviceStateListener() = default;
    virtual ~CGraphicsDeviceStateListener();

    virtual void OnDeviceLost() {}
    virtual void OnDeviceRestored() {}
    virtual void OnResizeBegin() {}
    virtual void OnResizeEnd() {}
    virtual void OnWindowMoveBegin() {}
    virtual void OnWindowMoveEnd() {}

protected:
    // Registers with the root when one exists.
    void ListenToDeviceState();
};

}  // namespace Zelta
