/*
 * Loads models, motions and morphs into a CModel and drives them frame by frame. Each load picks a
 * reader by the file's first bytes and runs it through runLoader(), which turns exceptions into -1
 * and an error text. Motions live by name in a shared table, while numbered layers play them, each
 * through its own manager. Morphs keep one state per mesh: setMorph() creates it and uploads the
 * two shapes, setMorphWeight() starts the blend, and update() carries it on. Once per frame,
 * update() advances layers, then morphs, then the placement.
 */
#include "model/Model.h"

#include <algorithm>
#include <cstring>

#include "Zelta/Allocation.h"
#include "Zelta/Core.h"
#include "Zelta/ReadFully.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "model/CSVLoader.h"
#include "model/MdlLoaderBin.h"
#include "model/MdlLoaderText.h"
#include "model/Physics.h"

namespace Ostrel {

namespace {

std::string text(const char* s) { return textOrEmpty(s); }

// The text after the last slash or backslash.
std::string baseName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    // Gives "c.mdl" for both "a/b/c.mdl" and "a\b\c.mdl"; a path that ends in a slash gives an
    // empty name.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

CModel::CModel(Zelta::IGraphics* graphics, Zelta::IFileManager* files)
    : CModelBase(graphics), m_textureAnimation(new CModelTextureAnimationManager(this))
{
    // Without a file manager from the caller the application's is used. If there is none either,
    // m_files stays empty and createLoader() returns null.
    if (!files && appServices()) files = appServices()->fileSystem();
    m_files = Zelta::Ref<Zelta::IFileManager>::Share(files);
    // Layer 0 exists from the start, but releaseLayers(false) removes it too; takeLayer() makes it
    // again when needed.
    m_layers[0] = new CModelMotionManager(this);
}

CModel::~CModel()
{
    // The managers were built with a pointer to this model, so they are released while its members
    // still exist.
    releaseAndClear(m_textureAnimation);
    releaseLayers(false);
    m_morphStates.clear();
}

// ---- loading ------------------------------------------------------------------------

CMdlLoader* CModel::createLoader(const char* path)
{
    if (!m_files || !path) return nullptr;
    Zelta::Ref<Zelta::IFile> file = Zelta::Ref<Zelta::IFile>::Adopt(m_files->Open(path, 0, Zelta::FILE_OPEN_READ, 0));
    if (!file || !file->IsOpened()) return nullptr;
    // Zeroed first, so that a file shorter than three bytes does not match "BIN" and goes to the
    // text reader like any other file.
    char head[3] = {0, 0, 0};
    Zelta::ReadFully(file.Get(), head, 3);
    if (std::memcmp(head, "BIN", 3) == 0) return new CMdlLoaderBin(file.Get(), this);
    return new CMdlLoaderText(file.Get(), this);
}

// The common path of all loads, taking over the loader and releasing it at the end. The entry's
// result is reduced to 0 or -1. A negative result without an exception gives -1 and leaves the
// error text empty.
int CModel::runLoader(CMdlLoader* loader, const std::function<int(CMdlLoader&)>& entry)
{
    m_lastLoadError.clear();
    m_lastLoadNote.clear();
    if (!loader) {
        m_lastLoadError = "file not found";
        return -1;
    }
    int result = -1;
    try {
        // Counts in the file are bounded by its bytes, yet a large file can
        // still ask for more than the memory left: that fails the load too.
        if (!Zelta::TryAllocate([&] { result = entry(*loader) >= 0 ? 0 : -1; })) {
            result = -1;
            m_lastLoadError = "out of memory";
        }
    } catch (const LoadFailure&) {
        result = -1;
        // The message belongs to the loader, so it must be copied before the release below; a
        // ChunkFailure carries its reason itself.
        m_lastLoadError = loader->lastMessage();
    } catch (const ChunkFailure& failure) {
        result = -1;
        m_lastLoadError = failure.reason;
    }
    // Also read before the release. After a failed load the note stays empty.
    if (result == 0) m_lastLoadNote = loader->note();
    loader->release();
    return result;
}

int CModel::loadModel(const char* path)
{
    // Set before the file is opened, so the name changes even when the load fails. The extension
    // is kept: "data/hero.mdl" gives "hero.mdl".
    m_modelName = baseName(text(path));
    CMdlLoader* loader = createLoader(path);
    if (loader) loader->setName(m_modelName);
    return runLoader(loader, [](CMdlLoader& l) { return l.loadModel(); });
}

int CModel::loadMotion(const char* path)
{
    std::string key = baseName(text(path));
    // Cuts at the first dot, so "anim/walk.fast.anm" gives the key "walk". A name without a dot is
    // kept whole.
    key = key.substr(0, key.find('.'));
    // A motion already present counts as success. The file is not opened, and the error and note
    // of the previous load stay as they were.
    if (motions.count(key)) return 0;
    CMdlLoader* loader = createLoader(path);
    if (loader) loader->setName(text(path));
    return runLoader(loader, [](CMdlLoader& l) { return l.loadMotion(); });
}

int CModel::loadMorph(const char* meshName, const char* path)
{
    const std::string mesh = text(meshName);
    // The mesh must already be in the model; otherwise the file is not opened at all.
    if (!findMeshByName(mesh)) return -1;
    CMdlLoader* loader = createLoader(path);
    if (loader) loader->setName(text(path));
    return runLoader(loader, [&](CMdlLoader& l) { return l.loadMorph(mesh); });
}

// Each row holds a mesh name and a morph path. The first bad row or failed load ends the list with
// -1, but morphs from earlier rows stay loaded.
int CModel::loadMorphList(const char* csvPath)
{
    CCSVLoader table;
    if (table.load(csvPath) != 0) return -1;
    for (const auto& row : table.rows) {
        if (row.size() != 2) return -1;
        if (loadMorph(row[0].c_str(), row[1].c_str()) != 0) return -1;
    }
    return 0;
}

int CModel::loadMaterial(const char* modelName, const char* meshName, const char* materialName, const char* path)
{
    CFile file;
    if (!path || file.open(path, 0, 0, 0) != 0) return -1;
    const unsigned size = file.getFileSize();
    // Both sizes are refused before the buffer is made; the second would ask for nearly 4 GiB.
    if (size == 0 || size == 0xFFFFFFFFu) return -1;
    std::vector<uint8_t> bytes(size);
    // A partial read counts as a failure, so only complete contents are passed on.
    if (file.read(bytes.data(), size) != size) return -1;
    return checkHitCollisionPoint(modelName, meshName, materialName, bytes.data());
}

// ---- materials ------------------------------------------------------------------------

SModelSubset* CModel::lookUpSubset(const char* modelName, const char* meshName, const char* materialName)
{
    // Without a model name the search goes by mesh and material alone.
    if (text(modelName).empty()) return findSubset(text(meshName), text(materialName));
    return findSubset(text(modelName), text(meshName), text(materialName));
}

int CModel::setMaterialVisible(const char* modelName, const char* meshName, const char* materialName, int visible)
{
    SModelSubset* subset = lookUpSubset(modelName, meshName, materialName);
    if (!subset) return -1;
    subset->visible = visible;
    return 0;
}

int CModel::getMaterialVisible(const char* modelName, const char* meshName, const char* materialName)
{
    SModelSubset* subset = findSubset(text(modelName), text(meshName), text(materialName));
    // A missing subset gives 0, which a caller cannot tell from a stored 0.
    return subset ? subset->visible : 0;
}

// A lighting of 0, and -1 for the cull mode or shadow attribute, keep the current value; the blend
// mode has no such value and is always taken as given. With a current blend mode of 2, the
// arguments 2, 0, -1, -1 therefore change nothing.
int CModel::setMaterialState(const char* modelName, const char* meshName, const char* materialName, int blendMode,
                             int lighting, int cullMode, int shadowAttribute)
{
    SModelSubset* subset = lookUpSubset(modelName, meshName, materialName);
    if (!subset) return -1;
    SModelPassFlags& flags = subset->material;
    if (lighting == 0) lighting = flags.materialKind;
    if (cullMode == -1) cullMode = flags.cullMode;
    if (shadowAttribute == -1) shadowAttribute = flags.shadowAttribute;
    // Nothing differs, so the setup below is not run again.
    if (blendMode == flags.blendMode && lighting == flags.materialKind && cullMode == flags.cullMode &&
        shadowAttribute == flags.shadowAttribute) {
        return 0;
    }
    auto& table = modelSubsetSetupTable();
    auto setup = table.find(lighting);
    // Looked up before the flags are written, so an unknown lighting leaves the subset unchanged.
    if (setup == table.end()) return -1;
    flags.blendMode = blendMode;
    flags.materialKind = static_cast<uint8_t>(lighting);
    flags.cullMode = cullMode;
    flags.shadowAttribute = shadowAttribute;
    // Runs last, so that the setup function sees the new flags.
    setup->second(*subset, graphics());
    return 0;
}

int CModel::setMaterialTexture(const char* modelName, const char* meshName, const char* materialName, int stage,
                               const char* texturePath)
{
    Zelta::IGraphics* device = graphics();
    if (!device || !texturePath) return -1;
    auto texture = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(texturePath, 0, nullptr));
    if (!texture) return -1;
    SModelSubset* subset = lookUpSubset(modelName, meshName, materialName);
    if (!subset) return -1;
    // A subset without a main state is not an error: nothing is set and the call still returns 0.
    if (subset->mainState) subset->mainState->SetTexture(stage, texture.Get());
    return 0;
}

int CModel::setMaterialSampler(const char* modelName, const char* meshName, const char* materialName, int stage,
                               int filter, int address)
{
    SModelSubset* subset = lookUpSubset(modelName, meshName, materialName);
    if (!subset) return -1;
    const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (subset->mainState) subset->mainState->SetSamplerMipLinear(stage, filter, static_cast<unsigned>(address), border);
    return 0;
}

// Copies the main state's resources to those of the other seven states that exist. Changes made by
// setMaterialTexture() go to the main state alone, so they reach the others only through a copy
// like this one.
int CModel::propagateMaterialResources(const char* modelName, const char* meshName, const char* materialName)
{
    SModelSubset* subset = lookUpSubset(modelName, meshName, materialName);
    if (!subset) return -1;
    Zelta::IDeviceState* source = subset->mainState.Get();
    if (!source) return 0;
    for (auto* state : {&subset->backFaceState, &subset->geometryBufferState, &subset->selfShadowMapState,
                        &subset->selfShadowState, &subset->dropShadowMapState, &subset->dropShadowMapSecondState,
                        &subset->dropShadowState}) {
        if (*state) (*state)->CopyResources(source);
    }
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Set after the copy, so these two samplers hold whatever the copy brought along.
    if (subset->selfShadowState) subset->selfShadowState->SetSampler(1, 2, 1, black);
    if (subset->dropShadowState) subset->dropShadowState->SetSampler(1, 2, 3, white);
    return 0;
}

// ---- motions ----------------------------------------------------------------------------

CModelMotionManager* CModel::layer(int number) const
{
    auto it = m_layers.find(number);
    return it == m_layers.end() ? nullptr : it->second;
}

CModelMotionManager* CModel::takeLayer(int number)
{
    // A reference into the map: a missing number is inserted as null, and the assignment below
    // stores the new manager in that place.
    CModelMotionManager*& manager = m_layers[number];
    if (!manager) manager = new CModelMotionManager(this);
    return manager;
}

void CModel::releaseLayers(bool keepLayerZero)
{
    for (auto it = m_layers.begin(); it != m_layers.end();) {
        if (keepLayerZero && it->first == 0) {
            ++it;
            continue;
        }
        if (it->second) it->second->release();
        // Erasing invalidates the iterator, so the loop goes on from the one that erase() returns.
        it = m_layers.erase(it);
    }
}

void CModel::setMotionSpeed(const char* name, float speed)
{
    auto it = motions.find(text(name));
    if (it == motions.end()) return;
    it->second->speed = speed;
    // The length follows the speed: 30 keys at speed 60 give 30 / 60 * 1000 = 500. Both fields
    // must change together.
    it->second->length = static_cast<float>(it->second->keyCount) / speed * 1000.0f;
}

void CModel::setMotionLoop(const char* name, int loop)
{
    auto it = motions.find(text(name));
    if (it != motions.end()) it->second->loop = loop;
}

// Starts over with a new layer 0. The layers go before the name is looked up, so an unknown name
// leaves the model without layers until one is asked for again.
void CModel::setMotion(const char* name)
{
    releaseLayers(false);
    setLayerMotion(0, name);
}

void CModel::addMotion(const char* name, int frames) { addLayerMotion(0, name, frames); }

// Replaces what a layer plays. An unknown name changes nothing. Layer 0 is the base: setting it
// clears every layer and releases the others, while another number leaves the rest in place.
void CModel::setLayerMotion(int number, const char* name)
{
    auto found = motions.find(text(name));
    if (found == motions.end()) return;
    CModelAnimation* motion = found->second;
    if (number == 0) {
        for (auto& [n, manager] : m_layers) {
            if (manager) manager->clear();
        }
        releaseLayers(true);
    }
    CModelMotionManager* manager = takeLayer(number);
    float weight = 1.0f;
    CModelMotionManager* zero = layer(0);
    // Applies when layer 0 has at least two queued entries and its index points at one of them.
    if (zero && zero->stack->entries.size() >= 2 && zero->stack->index < zero->stack->entries.size()) {
        startCrossFade(0.0f);
        // Runs while the layer still has its old motion, so the bones and physics are brought up
        // to date before the motion is exchanged.
        update();
        resetPhysics();
        weight = 0.0f;
    }
    manager->clear();
    manager->setActive(motion);
    manager->layerTimer = 0.0f;
    startCrossFade(weight);
}

void CModel::addLayerMotion(int number, const char* name, int frames)
{
    const std::string key = text(name);
    auto found = motions.find(key);
    // "LOOP" is a reserved name: it queues an entry without a motion, even if a motion of that
    // name exists.
    const bool loopMarker = key == "LOOP";
    // Checked before takeLayer(), so an unknown name does not create an empty layer.
    if (found == motions.end() && !loopMarker) return;
    takeLayer(number)->stack->append(loopMarker ? nullptr : found->second, frames);
}

int CModel::changeLayerActiveMotionFrameTime(int number, float time, int)
{
    CModelMotionManager* manager = layer(number);
    if (!manager || !manager->active) return -1;
    manager->active->timer = time;
    // A step of zero lets the motion work from the new timer without moving it on.
    manager->active->advance(0.0f);
    startCrossFade(0.0f);
    return 0;
}

void CModel::setLayerActiveMotionIndex(int number, unsigned index)
{
    if (CModelMotionManager* manager = layer(number)) manager->setIndex(index);
}

unsigned CModel::getLayerActiveMotionIndex(int number)
{
    CModelMotionManager* manager = layer(number);
    // A missing layer reads as 0, the same as the first entry.
    return manager ? manager->stack->index : 0;
}

float CModel::getLayerActiveMotionTimer(int number)
{
    CModelMotionManager* manager = layer(number);
    return manager ? manager->layerTimer : 0.0f;
}

void CModel::setLayerActiveMotionTimer(int number, float value)
{
    if (CModelMotionManager* manager = layer(number)) manager->layerTimer = value;
}

// Advances by zero, so the layers are evaluated at their present times and none moves forward.
void CModel::switchMotion(int flag)
{
    startCrossFade(0.0f);
    for (auto& [n, manager] : m_layers) {
        if (manager) manager->advance(0.0f);
    }
    if (flag) resetPhysics();
}

// Cuts at the first ".anm" and then at the last forward slash. "data/run.fast.anm" gives
// "run.fast", whereas loadMotion() would use the key "run". Only the first 1023 characters are
// considered.
void CModel::getMotionNameFromPath(const char* path, std::string& name)
{
    std::string copy = text(path).substr(0, 1023);
    const size_t cut = copy.find(".anm");
    if (cut != std::string::npos) copy.resize(cut);
    const size_t slash = copy.find_last_of('/');
    name = slash == std::string::npos ? copy : copy.substr(slash + 1);
}

float CModel::getMotionMaxFrameTimeByName(const char* name)
{
    auto it = motions.find(text(name));
    return it == motions.end() ? 0.0f : it->second->length;
}

float CModel::getOriginalMotionSpeedByName(const char* name)
{
    auto it = motions.find(text(name));
    // setMotionSpeed() does not touch fileSpeed, so this value survives changes of the playing
    // speed.
    return it == motions.end() ? 0.0f : it->second->fileSpeed;
}

// Number 0 asks about the whole model, not just layer 0: the result is 1 only if every layer is
// over. A layer that is missing or has no active motion counts as over, while a disabled one with
// a motion does not.
int CModel::isMotionOver(int number)
{
    const auto over = [](CModelMotionManager* manager) {
        if (!manager) return 1;
        if (manager->enabled && manager->active) return manager->active->finished;
        return manager->active ? 0 : 1;
    };
    if (number != 0) return over(layer(number));
    for (auto& [n, manager] : m_layers) {
        if (!over(manager)) return 0;
    }
    return 1;
}

int CModel::isRemainMotion(int number)
{
    // As in isMotionOver(), 0 stands for all layers; here one layer with something left is enough.
    if (number != 0) {
        CModelMotionManager* manager = layer(number);
        return manager ? manager->hasRemaining() : 0;
    }
    for (auto& [n, manager] : m_layers) {
        if (manager && manager->hasRemaining()) return 1;
    }
    return 0;
}

float CModel::getLayerMotionTime(int number)
{
    CModelMotionManager* manager = layer(number);
    // This is the motion's own timer; getLayerActiveMotionTimer() returns the separate timer of
    // the layer.
    return manager && manager->active ? manager->active->timer : 0.0f;
}

float CModel::getLayerMotionLength(int number)
{
    CModelMotionManager* manager = layer(number);
    return manager && manager->active ? manager->active->length : 0.0f;
}

void CModel::resetPose()
{
    for (auto& [n, manager] : m_layers) {
        if (manager) manager->clear();
    }
    releaseLayers(false);
    // Done after the layers are gone, so no layer is left to move the bones away from the rest
    // pose.
    for (CModelFrame* bone : bones) bone->localMatrix = bone->restLocal;
}

// ---- morphs -------------------------------------------------------------------------------

int CModel::setMorph(const char* meshName, const char* startTarget, const char* endTarget)
{
    SModelMesh* mesh = findMeshByName(text(meshName));
    if (!mesh || !mesh->morphBuffer) return -1;
    // There is one state per mesh, kept across calls. Only a new one takes over the model's time
    // scale here; existing ones get theirs from setTimeScale().
    auto [it, created] = m_morphStates.try_emplace(mesh->name);
    SModelMorphState& state = it->second;
    if (created) {
        state.changed = 1;
        state.weight.timeScale = timeScale;
    }
    const std::string start = text(startTarget), end = text(endTarget);
    // An empty start goes on from the previous end, so this must run before the end is
    // overwritten. On a first call with "" and "smile" both become "smile"; a second with "" and
    // "angry" then blends from "smile" to "angry".
    if (start.empty()) state.startTarget = !state.endTarget.empty() ? state.endTarget : end;
    else state.startTarget = start;
    state.endTarget = end;
    auto from = mesh->morphTargets.find(state.startTarget);
    auto to = mesh->morphTargets.find(state.endTarget);
    // On failure the new names remain in the state, but the mesh keeps its old vertex data.
    if (from == mesh->morphTargets.end() || to == mesh->morphTargets.end()) return -1;
    // Declared out here so that whatever allVertices() places in them lasts until the upload
    // below.
    std::vector<SModelMorphVertex> firstScratch, secondScratch;
    const auto first = from->second.allVertices(firstScratch);
    const auto second = to->second.allVertices(secondScratch);
    // Taking front() of an empty range is undefined, so an empty target passes null.
    mesh->mesh->SetPositionsAndNormals(first.empty() ? nullptr : first.front().position,
                                       static_cast<unsigned>(first.size()));
    mesh->mesh->SetMorphData(second.data(), static_cast<unsigned>(second.size()));
    mesh->skinChanged = true;
    return 0;
}

// Callers check morphBuffer first, as it is used here without a test.
void CModel::writeMorphConstants(SModelMesh& mesh, const SModelMorphState& state)
{
    const int32_t header[2] = {0, 1};
    mesh.morphBuffer->SetData(0, 0, header, sizeof header);
    const float weight = state.weight.now;
    mesh.morphBuffer->SetData(1, 0, &weight, sizeof weight);
    mesh.skinChanged = true;
}

void CModel::setMorphWeight(const char* meshName, float weight, unsigned frames, int tempo)
{
    SModelMesh* mesh = findMeshByName(text(meshName));
    if (!mesh || !mesh->morphBuffer) return;
    auto it = m_morphStates.find(mesh->name);
    // The state is made by setMorph(), so a weight set before it is ignored.
    if (it == m_morphStates.end()) return;
    SModelMorphState& state = it->second;
    // The blend starts from the weight reached so far, so a new target during a running blend
    // continues from there.
    state.weight.setAction(state.weight.nowNoPower, weight, frames, tempo);
    state.changed = 1;
    // Written at once, without waiting for the next update().
    writeMorphConstants(*mesh, state);
}

SModelMorphState* CModel::findMorph(const char* meshName)
{
    auto it = m_morphStates.find(text(meshName));
    return it == m_morphStates.end() ? nullptr : &it->second;
}

float CModel::getMorphTimer(const char* meshName)
{
    SModelMorphState* state = findMorph(meshName);
    return state ? state->weight.timer : 0.0f;
}

void CModel::setMorphTimer(float t, const char* meshName)
{
    SModelMorphState* state = findMorph(meshName);
    if (!state) return;
    state->weight.setTimer(t);
    // The buffer is not written here; the mark makes the next update() do it even if the weight
    // itself does not run.
    state->changed = 1;
}

int CModel::eraseMorph(const char* meshName, const char* targetName)
{
    SModelMesh* mesh = findMeshByName(text(meshName));
    if (!mesh) return -1;
    // The count of erased entries decides the result, so an unknown target gives -1. A morph state
    // naming the target is kept, but setMorph() can no longer find that target.
    return mesh->morphTargets.erase(text(targetName)) ? 0 : -1;
}

int CModel::clearMorph(const char* meshName)
{
    SModelMesh* mesh = findMeshByName(text(meshName));
    if (!mesh) return -1;
    mesh->morphTargets.clear();
    return 0;
}

// ---- texture animation, time, update ------------------------------------------------------

void CModel::setAnimationColorUV(const char* first, const char* second, const Zelta::Vector2D& speed)
{
    // The last argument tells the three setters apart: 0 for colour, 1 for bump and 2 for extra.
    m_textureAnimation->setEntry(text(first), text(second), speed, 0);
}

void CModel::setAnimationBumpUV(const char* first, const char* second, const Zelta::Vector2D& speed)
{
    m_textureAnimation->setEntry(text(first), text(second), speed, 1);
}

void CModel::setAnimationExtraUV(const char* first, const char* second, const Zelta::Vector2D& speed)
{
    m_textureAnimation->setEntry(text(first), text(second), speed, 2);
}

void CModel::erasePhysicsObject(const char* name)
{
    for (auto it = physicsObjects.begin(); it != physicsObjects.end();) {
        // Bodies go by the group their import gave them.
        if (!name || it->second.second->groupName == name) {
            // Must come before the erase, which drops the pointer from the map.
            it->second.second->release();
            it = physicsObjects.erase(it);
        } else {
            ++it;
        }
    }
}

// Layers get the scale through the step in update(), but morph weights and the texture animation
// keep copies of their own, which must be set here as well.
void CModel::setTimeScale(float t)
{
    CModelBase::setTimeScale(t);
    for (auto& [name, state] : m_morphStates) state.weight.timeScale = t;
    m_textureAnimation->timeScale = t;
}

int CModel::update()
{
    const float step = frameClock().step(timeScale);
    // The stop flag holds only the layers; morphs and the placement below go on.
    if (!m_stopAllMotion) {
        for (auto& [n, manager] : m_layers) {
            if (manager) manager->advance(step);
        }
    }
    for (auto& [name, state] : m_morphStates) {
        SModelMesh* mesh = findMeshByName(name);
        // The state stays in the map, so the morph resumes if a mesh of that name with a buffer is
        // there later.
        if (!mesh || !mesh->morphBuffer) continue;
        // Called before the test below, so the weight moves on whether or not the state is marked
        // as changed.
        const int ran = state.weight.update();
        if (ran || state.changed) writeMorphConstants(*mesh, state);
    }
    // Comes last, after the layers have advanced for this frame.
    updatePlacement();
    return 0;
}

}  // namespace Ostrel
