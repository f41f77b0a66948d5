#pragma once

// A pixel shader of the game's own drawn over a rectangle of the current
// render target. The operations are called by position: their order is
// fixed.

#include "Zelta/Interface.h"

namespace Zelta {

class IDeviceState;
class IConstantBufferSet;
class ITexture;

class ICustomEffect : public IInterface {
public:
    virtual void Reserved() = 0;
    // rect: x, y, width, height in pixels of the current target. A negative
    // value when the device state cannot be applied.
    virtual int Draw(const int rect[4]) = 0;
    virtual int DrawFullTarget() = 0;
    // No reference added. Vertex-shader buffer 0 of the set belongs to the
    // effect and is rewritten by every draw.
    virtual IDeviceState* GetDeviceState() = 0;
    virtual IConstantBufferSet* GetConstantBufferSet() = 0;
    virtual void SetTexture(int index, ITexture* texture) = 0;
    virtual void SetSampler(int index, int filterKind, int addressKind) = 0;

protected:
    ~ICustomEffect() = default;
};

}  // namespace Zelta
