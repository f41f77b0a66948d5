#pragma once

#include "render/GpuObjects.h"

namespace Zelta {

// One GPU texture with its views and size: what the device binds, clears
// and copies. Width and height are the texture's own (padded) size.
class CSurface : public CBaseObject {
public:
    CSurface(CGpuTexture* texture, CGpuView* shaderResourceView, CGpuView* renderTargetView)
        : texture(Ref<CGpuTexture>::Share(texture)),
          renderTargetView(Ref<CGpuView>::Share(renderTargetView)),
          shaderResourceView(Ref<CGpuView>::Share(shaderResourceView))
    {
        if (texture) {
            width = texture->GetWidth();
            height = texture->GetHeight();
        }
    }
    CSurface(CGpuTexture* texture, CGpuView* depthStencilView)
        : texture(Ref<CGpuTexture>::Share(texture)), depthStencilView(Ref<CGpuView>::Share(depthStencilView))
    {
        if (texture) {
            width = texture->GetWidth();
            height = texture->GetHeight();
        }
    }

    Ref<CGpuTexture> texture;
    Ref<CGpuView> renderTargetView;
    Ref<CGpuView> shaderResourceView;
    Ref<CGpuView> depthStencilView;
    int width = 0;
    int height = 0;
};

}  // namespace Zelta
