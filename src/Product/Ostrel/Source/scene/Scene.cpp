/*
 * Queues a frame's drawing for one render target and replays it through an ordered list of passes.
 * Scene objects add entries with callbacks; render uploads the shared camera and cascade
 * constants, lets each pass bind its targets and draw, then drops the entries and shadow casters.
 * Passes draw entries through drawEntry, which fixes the order of callbacks, state and constants.
 * Textures, passes and the camera are reference-counted and a new one is retained before the old
 * one is released, whereas queued entries hold plain pointers that must stay valid until render
 * has finished.
 */
#include "scene/Scene.h"

#include <algorithm>

#include "Zelta/DeviceState.h"
#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "app/MathConstants.h"

namespace Ostrel {

int CScene::defaultPipelineSwitch = 0;

namespace {

// Stores a texture under an id, keeping one reference; null removes the id.
void storeTexture(std::unordered_map<int, Zelta::ITexture*>& map, int id, Zelta::ITexture* texture)
{
    // The new reference is taken before the old one is released, so storing the same texture again
    // under its id is harmless: a count of 1 goes to 2 and back to 1 instead of touching 0.
    if (texture) texture->AddRef();
    auto found = map.find(id);
    if (found != map.end()) {
        Zelta::ITexture* old = found->second;
        if (texture)
            found->second = texture;
        else
            map.erase(found);
        // Released only after the map has been changed, so the map never points at a texture this
        // call has given up. A null for an unknown id falls through both branches and does
        // nothing.
        if (old) old->Release();
    } else if (texture) {
        map.emplace(id, texture);
    }
}

// Returns the pointer without adding a reference; a caller that keeps it must take its own.
Zelta::ITexture* findTexture(const std::unordered_map<int, Zelta::ITexture*>& map, int id)
{
    auto found = map.find(id);
    return found == map.end() ? nullptr : found->second;
}

void releaseAll(std::unordered_map<int, Zelta::ITexture*>& map)
{
    // The map is emptied by the swap before anything is released, so a lookup made during a
    // release finds no half-released entries.
    std::unordered_map<int, Zelta::ITexture*> held;
    held.swap(map);
    for (auto& [id, texture] : held)
        if (texture) texture->Release();
}

}  // namespace

// ---------------------------------------------------------------- passes

CScene::CPass::~CPass()
{
    // The list may hold nulls, which stand for the scene's current target and carry no reference.
    for (Zelta::ITexture* texture : m_renderTargets)
        if (texture) texture->Release();
    Zelta::ReleaseAndForget(m_depthTarget);
}

void CScene::CPass::addRenderTarget(Zelta::ITexture* texture)
{
    // A null is stored too, since it keeps its place in the list and is resolved when the pass
    // binds.
    if (texture) texture->AddRef();
    m_renderTargets.push_back(texture);
}

void CScene::CPass::setDepthTarget(Zelta::ITexture* texture)
{
    // Retained first, so that setting the current depth target again cannot destroy it in between.
    if (texture) texture->AddRef();
    Zelta::ReleaseAndForget(m_depthTarget);
    m_depthTarget = texture;
}

std::vector<Zelta::ITexture*> CScene::CPass::resolvedTargets(CScene& scene) const
{
    // Works on a copy: the nulls must survive in the pass's own list because the current target
    // can differ from one render to the next. The copy adds no references.
    std::vector<Zelta::ITexture*> targets = m_renderTargets;
    for (Zelta::ITexture*& texture : targets)
        if (!texture) texture = scene.currentTarget();
    return targets;
}

int CScene::CPass::bindResolvedTargets(CScene& scene)
{
    Zelta::IGraphics* graphics = scene.graphics();
    if (!graphics) return -1;
    const std::vector<Zelta::ITexture*> targets = resolvedTargets(scene);
    return graphics->SetRenderTargets(targets.data(), static_cast<unsigned>(targets.size()));
}

int CScene::CPass::bindTargets(CScene& scene)
{
    // The pass's depth target is passed on even when it is null, so the device is told about the
    // depth target for each pass.
    if (Zelta::IGraphics* graphics = scene.graphics()) graphics->SetDepthStencilTarget(m_depthTarget);
    return bindResolvedTargets(scene);
}

// ---------------------------------------------------------------- scene

CScene::CScene() : CScene(appGraphics()) {}

// The device is kept as a plain pointer without a reference. The camera from CreateCamera is owned
// as it comes and released in releaseResources. Without a device the scene has no camera, which
// the other methods check for.
CScene::CScene(Zelta::IGraphics* graphics) : m_graphics(graphics)
{
    if (m_graphics) m_camera = m_graphics->CreateCamera();
}

CScene::~CScene()
{
    releaseResources();
}

// The viewport is stored even without a camera. Height must not be zero, because the aspect ratio
// divides by it; 1280 by 720 gives about 1.78.
void CScene::initialize(int x, int y, int width, int height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
    if (!m_camera) return;
    const Zelta::Vector3D eye(0.0f, 0.0f, -512.0f), target(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    m_camera->SetLookAtVectors(&eye, &target, &up);
    m_camera->SetPerspectiveAspect(kPi / 4.0f, static_cast<float>(width) / static_cast<float>(height), 10.0f,
                                   1.0e7f);
    // The view matrix follows the look-at vectors only at an update; 3D
    // sprites read it even when nothing moved the camera.
    m_camera->Update();
}

// Keeps the passes sorted by priority with one pass per priority. With passes at 10 and 30, a new
// one at 20 goes between them, another at 10 replaces the first, and null at 10 removes it. It
// changes the vector that render iterates, so it must not be called from inside a pass.
void CScene::setPass(int priority, CPass* pass)
{
    auto at = std::lower_bound(m_passes.begin(), m_passes.end(), priority,
                               [](const std::pair<int, CPass*>& entry, int p) { return entry.first < p; });
    const bool taken = at != m_passes.end() && at->first == priority;
    if (!pass) {
        if (taken) {
            CPass* old = at->second;
            m_passes.erase(at);
            old->release();
        }
        return;
    }
    // Taken before the old pass is released, since both may be the same object.
    pass->addRef();
    if (taken) {
        CPass* old = at->second;
        at->second = pass;
        old->release();
    } else {
        m_passes.insert(at, {priority, pass});
    }
    // Attached last, when the pass is already in the list and held by the scene.
    pass->attach(this);
}

// One interested pass is enough; a scene without passes answers false for any flags.
bool CScene::drawsModelEntry(const SPassFlags& flags) const
{
    for (const auto& [priority, pass] : m_passes)
        if (pass->drawsModelEntry(flags)) return true;
    return false;
}

void CScene::clearPasses()
{
    std::vector<std::pair<int, CPass*>> held;
    // Emptied first, so the scene lists no pass that is being released.
    held.swap(m_passes);
    for (auto& [priority, pass] : held) pass->release();
}

void CScene::setRenderTarget(int id, Zelta::ITexture* texture)
{
    storeTexture(m_renderTargets, id, texture);
}

void CScene::setDepthTarget(int id, Zelta::ITexture* texture)
{
    storeTexture(m_depthTargets, id, texture);
}

Zelta::ITexture* CScene::getRenderTarget(int id) const
{
    return findTexture(m_renderTargets, id);
}

Zelta::ITexture* CScene::getDepthTarget(int id) const
{
    return findTexture(m_depthTargets, id);
}

void CScene::appendEntry(SRenderEntry&& entry)
{
    m_entries.push_back(std::move(entry));
}

void CScene::addRenderEntry(Zelta::IMesh* mesh, Zelta::IDeviceState* state, Zelta::IConstantBufferSet* constants,
                            UpdateConstants updateConstants, SetUpState setUpState, DrawCallback draw,
                            const SPassFlags* flags)
{
    // The mesh, flags, state and constants are stored as plain pointers without references, so the
    // caller must keep them alive until render clears the queue. The callbacks are moved into the
    // entry, which then owns them.
    SRenderEntry entry;
    entry.mesh = mesh;
    entry.flags = flags;
    entry.updateConstants = std::move(updateConstants);
    entry.setUpState = std::move(setUpState);
    entry.draw = std::move(draw);
    entry.deviceState = state;
    entry.constants = constants;
    appendEntry(std::move(entry));
}

void CScene::addRenderEntry(Zelta::IParticle3D* particle, Zelta::IDeviceState* state,
                            Zelta::IConstantBufferSet* constants, UpdateConstants updateConstants,
                            SetUpState setUpState, DrawCallback draw, const SPassFlags* flags)
{
    // The cast selects the mesh overload, as a bare nullptr would fit all three. The entry it
    // appends is the last one, so the particle can be filled in right after.
    addRenderEntry(static_cast<Zelta::IMesh*>(nullptr), state, constants, std::move(updateConstants),
                   std::move(setUpState), std::move(draw), flags);
    m_entries.back().particle = particle;
}

void CScene::addRenderEntry(Zelta::ISprite3D* sprite, Zelta::IDeviceState* state,
                            Zelta::IConstantBufferSet* constants, UpdateConstants updateConstants,
                            SetUpState setUpState, DrawCallback draw, const SPassFlags* flags)
{
    addRenderEntry(static_cast<Zelta::IMesh*>(nullptr), state, constants, std::move(updateConstants),
                   std::move(setUpState), std::move(draw), flags);
    m_entries.back().sprite = sprite;
}

// Both callbacks run before Apply, so what they set is in place when the state is applied. The
// scene's constants are added after Apply and before Commit. A failed entry returns before Commit,
// draw and ReservedB, although its callbacks have already run.
bool CScene::drawEntry(SRenderEntry& entry, bool withSceneConstants)
{
    if (entry.setUpState) entry.setUpState(*this, entry.deviceState);
    if (entry.updateConstants) entry.updateConstants(*this, entry.constants);
    // An entry without a state has nothing to apply and is skipped like one
    // whose state fails.
    Zelta::IDeviceState* state = entry.deviceState;
    if (!state || state->Apply() < 0) return false;
    if (withSceneConstants && m_constants) state->ApplyConstantBufferSet(m_constants);
    state->Commit();
    if (entry.draw) entry.draw(*this);
    state->ReservedB();
    return true;
}

void CScene::uploadFrameConstants()
{
    // A scene whose pipeline was never built has no set: nothing to upload.
    if (!m_constants) return;
    if (Zelta::IConstantBuffer* vs = m_constants->GetVSBuffer(1)) {
        if (m_camera) {
            Zelta::Matrix4x4 viewProjection = *m_camera->GetViewMatrix() * *m_camera->GetProjectionMatrix();
            viewProjection.Transpose();
            vs->SetData(0, 0, &viewProjection, sizeof viewProjection);
        }
        // Four matrices are uploaded each time whatever the number in use. The copy stops at the
        // smallest of the cascade count, 4 and the matrices present: a count of 3 with 4 matrices
        // copies 3, and a count of 6 copies 4 at most, which keeps both arrays within bounds.
        Zelta::Matrix4x4 cascades[4];
        const std::vector<Zelta::Matrix4x4>& matrices = m_dropShadow.getCascadeMatrices();
        const int used = std::min<int>({m_dropShadow.getUsedCascadeCount(), 4, static_cast<int>(matrices.size())});
        for (int i = 0; i < used; ++i) cascades[i].Transpose(matrices[i]);
        vs->SetData(4, 0, cascades, sizeof cascades);
    }
    // The cascade count goes to a buffer only a scene script object makes.
    if (Zelta::IConstantBuffer* ps = m_constants->GetPSBuffer(1)) {
        const int32_t used = m_dropShadow.getUsedCascadeCount();
        ps->SetData(5, 0, &used, sizeof used);
    }
    m_constants->UpdateAll();
}

int CScene::render(Zelta::ITexture* target)
{
    if (m_entries.empty()) return 0;
    if (!target && m_graphics) target = m_graphics->GetScreenTarget();
    uploadFrameConstants();
    // Must be set before the passes run, because null entries in their target lists resolve to it.
    m_currentTarget = target;
    std::fill(std::begin(m_materialCounters), std::end(m_materialCounters), 0);
    if (m_colorTarget && m_graphics) m_graphics->DrawTextureToTarget(nullptr, m_colorTarget, 0);
    for (auto& [priority, pass] : m_passes) {
        pass->bindTargets(*this);
        pass->render(*this);
        // Unbinds after each pass, so the next one starts from reset targets.
        if (m_graphics) m_graphics->ResetRenderTargets();
    }
    // Cleared only after the last pass, since each pass can walk the same queue. This also
    // destroys the callbacks and whatever they captured.
    m_entries.clear();
    m_selfShadow.forgetCasters();
    m_dropShadow.forgetCasters();
    return 0;
}

void CScene::updateShadows()
{
    m_selfShadow.update(m_selfShadow.lightSetting(), m_camera);
    m_dropShadow.update(m_dropShadow.lightSetting(), m_camera);
}

void CScene::setCamera(Zelta::ICamera* camera)
{
    // Retained first, so that passing the current camera again is harmless. Null leaves the scene
    // without a camera, and the view-projection upload is then skipped.
    if (camera) camera->AddRef();
    Zelta::ReleaseAndForget(m_camera);
    m_camera = camera;
}

void CScene::releaseResources()
{
    Zelta::ReleaseAndForget(m_constants);
    Zelta::ReleaseAndForget(m_camera);
    Zelta::ReleaseAndForget(m_colorTarget);
    clearPasses();
    releaseAll(m_renderTargets);
    releaseAll(m_depthTargets);
    // With this at 0, isPipelineBuilt answers false and SQScene stops handing its light to the
    // scene.
    m_pipelineBuilt = 0;
}

}  // namespace Ostrel
