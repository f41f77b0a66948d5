#include "sprite/SQEffectSurfaces.h"

#include "app/Task.h"
#include "sprite/SpriteMethodTable.h"

namespace Ostrel::Squirrel {

// ---- SQDisplacementMap ----

SQDisplacementMap::~SQDisplacementMap() { releaseAndClear(m_map); }

// Returns 0 even when the engine map cannot be made: the sprite then has none.
int SQDisplacementMap::create(float first, float second)
{
    releaseAndClear(m_map);
    m_map = new CSpriteDisplacementMap();
    m_map->create(first, second);
    // The owner task renders it in its pass over render targets.
    if (CTask* owner = getOwnerTask()) m_map->setParent(owner);
    // A map made again keeps drawing into the surface the object names,
    // sized as that surface is.
    m_map->setRenderTarget(heldRenderTarget());
    m_map->markGeometryDirty();
    return 0;
}

// Back to the screen first (the map follows the size of what it draws
// into), then onto the named object's surface when there is one.
void SQDisplacementMap::setSurface(const char* name)
{
    CSpriteRenderTarget* target = findSurface(name);
    setRenderTarget(target);
    if (m_map) {
        m_map->setRenderTarget(target);
        m_map->markGeometryDirty();
    }
}

// The map is rendered even when erased: sprites still read it.
int SQDisplacementMap::draw()
{
    renderOnce(m_map);
    return 0;
}

void SQDisplacementMap::registerClass()
{
    using T = SQDisplacementMap;
    SqPlus::SQClassDef<T> definition("SQDisplacementMap");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    static const auto own = std::to_array<MethodEntry>({
        OSTREL_METHOD(SQDisplacementMap, create),
        OSTREL_METHOD(SQDisplacementMap, setSurface),
    });
    registerRenderingMethods<T>(definition.VM(), c);
    bindMethods(definition.VM(), c, methodNames("create setSurface getSize"), own, sharedSpriteMethods<T>());
}

// ---- SQShadeMask ----

SQShadeMask::~SQShadeMask() { releaseAndClear(m_shade); }

int SQShadeMask::create()
{
    releaseAndClear(m_shade);
    m_shade = new CSpriteShadeMask();
    m_shade->create();
    m_shade->setTimeScale(timeScale);
    if (CTask* owner = getOwnerTask()) m_shade->setParent(owner);
    return 0;
}

void SQShadeMask::setShadeTimeScale(float scale)
{
    if (m_shade) m_shade->setTimeScale(scale);
}

int SQShadeMask::update()
{
    if (m_shade) m_shade->update();
    return 0;
}

// The mask is rendered even when erased; only the shading waits for the
// object to show.
int SQShadeMask::draw()
{
    renderOnce(m_shade);
    if (m_shade && !getErase()) m_shade->draw();
    return 0;
}

void SQShadeMask::registerClass()
{
    using T = SQShadeMask;
    SqPlus::SQClassDef<T> definition("SQShadeMask");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    static const auto own = std::to_array<MethodEntry>({
        OSTREL_METHOD(SQShadeMask, create),
        MethodEntry{"setTimeScale", &bindEntry<T, &SQShadeMask::setShadeTimeScale>},
    });
    registerRenderingMethods<T>(definition.VM(), c);
    bindMethods(definition.VM(), c,
                methodNames("create setShadingParameter setShadingPower "
                            "getShadingPower getShadingLevel getShadingDensity getShadingPowerTimer "
                            "setShadingPowerTimer setTimeScale"),
                own, sharedSpriteMethods<T>());
}

}  // namespace Ostrel::Squirrel
