/*
 * Gives scripts a handle on a model: the methods forward to the one CModel held in m_model, after
 * a null check, and answer a neutral value or -1 while there is none. loadModel creates that model
 * and hangs it in the task's frame tree in this object's place. Material tables are not simply
 * forwarded; they are read whole into MaterialSettings and then applied step by step. Placement
 * changes run as tweens, and those of 0 frames are brought into the model's matrix at once.
 * registerClass binds the methods under the names that scripts call.
 */
#include "model/SQModel.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Zelta/DeviceState.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "app/script/TableReaders.h"
#include "model/Model.h"
#include "scene/SQNull3D.h"
#include "scene/ScriptSupport.h"

namespace Ostrel::Squirrel {

namespace {

// Scripts pass signed numbers while the model takes unsigned ones; a negative count wraps, so -1
// becomes 4294967295.
unsigned frameCount(int frames) { return static_cast<unsigned>(frames); }

// The mesh by both names, or by mesh name alone when the model name is
// empty.
SModelMesh* meshOf(CModel* model, const char* modelName, const char* meshName)
{
    // Callers rely on null for both cases, no model and no such mesh, and so need no model check
    // of their own.
    if (!model) return nullptr;
    return isEmpty(modelName) ? model->findMeshByName(textOrEmpty(meshName))
                              : model->findMesh(textOrEmpty(modelName), textOrEmpty(meshName));
}

bool isArray(const SquirrelObject& value) { return value.GetType() == OT_ARRAY; }
bool isTable(const SquirrelObject& value) { return value.GetType() == OT_TABLE; }

// Moves a placement tween to a time: clamped to [0, its length], running
// again when it has a length, its value taken at that time.
void jumpTo(CModel* model, CAction<Zelta::Vector3D>& action, float t)
{
    action.setTimer(t);
    // setTimer moves the clock; resetNow then takes the value for it, so a getter called right
    // afterwards already sees the new placement.
    action.resetNow();
    model->transformChanged = 1;
}

// One "param_pixel" element: N values of the first block key present,
// as floats or integers in a block whose other values are 0.
struct PixelBlock {
    int buffer = 0;
    int reg = 0;
    int offset = 0;
    int count = 0;
    // Raw 32-bit patterns, so that floats and integers share one buffer and one upload call. They
    // start at 0, which fills the places a short script array leaves out.
    uint32_t words[4] = {};
};

// Turns one table into a block, or nothing if the buffer, register or offset is missing or the
// values are not an array. The keys in kBlocks are tried in order and the first one present
// decides: an element with both "float2" and "int4" is read as float2.
std::optional<PixelBlock> readPixelParameter(const SquirrelObject& element)
{
    static const struct {
        const char* key;
        int count;
        bool isFloat;
    } kBlocks[] = {{"float4", 4, true}, {"float3", 3, true}, {"float2", 2, true}, {"float1", 1, true},
                   {"int4", 4, false},  {"int3", 3, false},  {"int2", 2, false},  {"int1", 1, false}};
    PixelBlock block;
    std::optional<int> buffer, reg, offset;
    if (!isTable(element) || !(buffer = tableInt(element, "b")) || !(reg = tableInt(element, "r")) ||
        !(offset = tableInt(element, "offset")))
        return std::nullopt;
    // A negative register or offset would address memory before the buffer.
    if (*reg < 0 || *offset < 0) return std::nullopt;
    block.buffer = *buffer;
    block.reg = *reg;
    block.offset = *offset;
    for (const auto& kind : kBlocks) {
        if (!element.HasSlot(kind.key)) continue;
        const SquirrelObject values = element.GetSlotValue(kind.key);
        if (!isArray(values)) return std::nullopt;
        // Surplus values are cut and missing ones stay 0: "float3" with the array [1, 2] gives the
        // words 1.0, 2.0 and 0.
        const int n = std::min(values.GetLength(), kind.count);
        for (int i = 0; i < n; ++i) {
            const SquirrelObject value = values.GetIndexValue(i);
            if (kind.isFloat) {
                // A script may write 1 where 1.0 is meant; an integer is converted by value here,
                // so the word holds the bits of 1.0f and not the integer 1.
                const float f = value.GetType() == OT_INTEGER ? static_cast<float>(value.ToInteger()) : value.ToFloat();
                std::memcpy(&block.words[i], &f, 4);
            } else {
                const int k = value.ToInteger();
                std::memcpy(&block.words[i], &k, 4);
            }
        }
        // The count comes from the key and not from the array's length, so the zeros filling a
        // short array are uploaded too.
        block.count = kind.count;
        return block;
    }
    return std::nullopt;
}

// The elements of an array-valued key that are tables.
template <class Each>
void forEachTableIn(const SquirrelObject& table, const char* key, Each each)
{
    // An absent key, or one that holds something other than an array, is passed over without an
    // error; so are array elements that are not tables.
    if (!table.HasSlot(key)) return;
    const SquirrelObject list = table.GetSlotValue(key);
    if (!isArray(list)) return;
    for (int i = 0, n = list.GetLength(); i < n; ++i) {
        const SquirrelObject element = list.GetIndexValue(i);
        if (isTable(element)) each(element);
    }
}

// Everything a material table gives. It is read whole before the model is
// touched: reading runs script when a table has a delegate, and that script
// may reload or drop the model, freeing the subsets a lookup found.
struct MaterialSettings {
    // The file name is copied into a string of its own, so it does not depend on the script object
    // it was read from.
    struct Texture {
        int slot;
        std::string file;
    };
    struct Sampler {
        int slot, filter, address;
    };
    // Optional, because an absent key must leave the visibility alone while a given 0 hides the
    // material.
    std::optional<int> visible;
    // Set once at least one of the four values below is given. They are applied together in one
    // call, so those not given go along with the defaults here: a table holding just "cull_mode" =
    // 2 sends blend 0, lighting 0, cull 2 and shadow -1.
    bool stateGiven = false;
    int blend = 0, lighting = 0, cull = -1, shadow = -1;
    std::vector<Texture> textures;
    std::vector<Sampler> samplers;
    std::vector<PixelBlock> pixels;
};

MaterialSettings readMaterialSettings(const SquirrelObject& table)
{
    MaterialSettings settings;
    settings.visible = tableInt(table, "visible");
    // Pairs each script key with the field it fills, so that the four keys share one loop and
    // stateGiven is set in one place.
    for (auto [key, field] : {std::pair{"blend_mode", &settings.blend}, std::pair{"lighting", &settings.lighting},
                              std::pair{"cull_mode", &settings.cull}, std::pair{"shadow_attribute", &settings.shadow}}) {
        const std::optional<int> value = tableInt(table, key);
        if (!value) continue;
        *field = *value;
        settings.stateGiven = true;
    }
    forEachTableIn(table, "texture", [&](const SquirrelObject& element) {
        const SquirrelObject file = element.GetSlotValue("file_name");
        const std::optional<int> slot = tableInt(element, "slot");
        // An entry without a slot, or whose file name is not a string, is dropped while the others
        // still count.
        if (slot && file.GetType() == OT_STRING) settings.textures.push_back({*slot, file.ToString()});
    });
    forEachTableIn(table, "sampler", [&](const SquirrelObject& element) {
        std::optional<int> slot, filter, address;
        // The && chain stops at the first missing value, so the three optionals are dereferenced
        // after all of them are known to be set.
        if ((slot = tableInt(element, "slot")) && (filter = tableInt(element, "filter")) &&
            (address = tableInt(element, "address")))
            settings.samplers.push_back({*slot, *filter, *address});
    });
    forEachTableIn(table, "param_pixel", [&](const SquirrelObject& element) {
        if (std::optional<PixelBlock> block = readPixelParameter(element)) settings.pixels.push_back(*block);
    });
    return settings;
}

}  // namespace

SQModel::SQModel(const char* name) : SQRenderingObject(name ? name : "") {}

// Gives up this object's reference; the model lives on if something else, such as the frame tree,
// still counts it.
SQModel::~SQModel() { releaseAndClear(m_model); }

// Handed out without a reference for the caller, and null until a model is held.
CFrame* SQModel::getFrame() { return m_model; }

// Not tied to getErase: an erased object still updates its model, while prepareScene, addToScene
// and prepareDraw pass it over.
int SQModel::update() { return m_model ? m_model->update() : 0; }

int SQModel::isSceneObject() { return m_model ? m_model->isSceneObject() : 0; }

// Answers 0 for an erased object, so the model stays loaded but does not take part in the scene.
int SQModel::prepareScene(CScene* scene) { return m_model && !getErase() ? m_model->prepareScene(scene) : 0; }

int SQModel::addToScene(CScene* scene) { return m_model && !getErase() ? m_model->addToScene(scene) : 0; }

int SQModel::prepareDraw()
{
    if (m_model && !getErase()) m_model->prepareDraw();
    return 0;
}

// The block: its end offset, one word holding its own position, then the
// model's part (nothing for a plain model).
int SQModel::serialize(const char* fileObjectName)
{
    return writeTaggedState(fileObjectName, [&](CFile& stream) { return m_model ? m_model->serialize(stream) : 0; });
}

int SQModel::deserialize(const char* fileObjectName)
{
    // The counterpart of serialize. The model's part is read by the model itself, so one must be
    // held before its state can be restored; without one the callback reads nothing and answers 0.
    return readTaggedState(fileObjectName, [&](CFile& stream) { return m_model ? m_model->deserialize(stream) : 0; });
}

void SQModel::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQModel::getPriority() { return renderPriority(*this); }

void SQModel::setTimeScale(float scale)
{
    m_timeScale = scale;
    if (m_model) m_model->setTimeScale(scale);
}

// The new model takes this object's name. The reference made by new passes to the caller;
// loadModel stores it in m_model without a further addRef.
CModel* SQModel::createModel()
{
    auto* model = new CModel();
    model->setName(getName());
    return model;
}

// Takes a reference of its own to the model, and null simply empties the holder. The new model is
// counted before the old one is released, so passing the model already held cannot free it.
void SQModel::holdModel(CModel* model)
{
    if (model) model->addRef();
    releaseAndClear(m_model);
    m_model = model;
}

// -1, said: a file not there as sayIfNotFound says it, one that is there
// with why its load failed.
int SQModel::sayLoadFailure(const char* kind, const char* path)
{
    // The reason is read from the model that failed, so m_model must still hold it when this is
    // called; loadModel and loadEmotion both leave it in place.
    const std::string& why = m_model->lastLoadError();
    // An empty reason is treated like a missing file. The comparison is with the exact text the
    // model reports, so changing that wording would send missing files to the message below.
    if (why.empty() || why == "file not found") return sayIfNotFound(-1, kind, path ? path : "");
    std::fprintf(stderr, "quillmere_Trial: the %s \"%s\" cannot be loaded: %s\n", kind, path ? path : "", why.c_str());
    return -1;
}

void SQModel::sayLoadNote(const char* kind, const char* path)
{
    // Meant for a load that succeeded: the note tells what was left out, and an empty note prints
    // nothing.
    const std::string& note = m_model->lastLoadNote();
    if (note.empty()) return;
    std::fprintf(stderr, "quillmere_Trial: the %s \"%s\" is loaded without some of its chunks: %s\n", kind,
                 path ? path : "", note.c_str());
}

int SQModel::loadModel(const char* path)
{
    // The old model goes before the new one is loaded, so a failed load does not bring it back:
    // m_model then holds the new model whose load failed.
    releaseAndClear(m_model);
    m_model = createModel();
    if (m_model->loadModel(path) < 0) return sayLoadFailure("model", path);
    sayLoadNote("model", path);
    // Reached after a successful load, as are the parent changes that follow; on failure this
    // object keeps its own place in the frame tree.
    m_model->remake();
    // From now on the model, not this object, hangs in the task's frame tree.
    m_model->setParent(m_model->getOwnerTask());
    // This object steps out of the tree now that the model stands there.
    setParent(nullptr);
    return 0;
}

int SQModel::loadEmotion(const char* path)
{
    // Loads into the model already held, unlike loadModel, which replaces it; so a model is
    // required. There is no remake and no change of parent here, and a failure keeps the model.
    if (!m_model) return -1;
    if (m_model->loadModel(path) < 0) return sayLoadFailure("model", path);
    sayLoadNote("model", path);
    return 0;
}

int SQModel::loadMotion(const char* path)
{
    // The answer is 0 whatever happens; a motion file that is not there is
    // named all the same, as a missing model is.
    const int loaded = m_model ? m_model->loadMotion(path) : -1;
    sayIfNotFound(loaded < 0 ? -1 : 0, "motion", path ? path : "");
    return 0;
}

int SQModel::loadMesh(const char*)
{
    // The script's argument is ignored: the model's loadMesh takes none.
    if (m_model) m_model->loadMesh();
    return 0;
}

int SQModel::loadMorph(const char* meshName, const char* path)
{
    return m_model ? m_model->loadMorph(meshName, path) : -1;
}

int SQModel::loadMorphList(const char* path) { return m_model ? m_model->loadMorphList(path) : -1; }

int SQModel::loadMaterial(const char* modelName, const char* meshName, const char* materialName, const char* path)
{
    return m_model ? m_model->loadMaterial(modelName, meshName, materialName, path) : -1;
}

void SQModel::link(const char* name)
{
    if (!m_model) return;
    // The name is looked up with the model's own owner task, and it is the model that gets linked,
    // since it is what hangs in the frame tree after a load.
    linkFrame(*m_model, m_model->getOwnerTask(), name);
}

void SQModel::eraseMesh(const char* modelName)
{
    if (m_model) m_model->eraseMeshes(textOrEmpty(modelName));
}

int SQModel::getMeshNum(const char* modelName)
{
    if (!m_model) return 0;
    // An empty model name counts all meshes; otherwise those of the named model are counted.
    return isEmpty(modelName) ? static_cast<int>(m_model->meshes.size()) : m_model->countMeshes(modelName);
}

// The index has two meanings: with an empty model name it runs over all meshes, otherwise over
// those of the named model. Both ranges match what getMeshNum counts for the same name. The text
// returned belongs to the mesh, so it is valid while that mesh and its name stay unchanged; an
// index out of range gives null.
const char* SQModel::getMeshName(const char* modelName, int index)
{
    if (!m_model) return nullptr;
    if (isEmpty(modelName)) {
        if (index < 0 || static_cast<size_t>(index) >= m_model->meshes.size()) return nullptr;
        return m_model->meshes[static_cast<size_t>(index)].name.c_str();
    }
    SModelMesh* mesh = m_model->getMeshOfModel(modelName, index);
    return mesh ? mesh->name.c_str() : nullptr;
}

int SQModel::getMeshVisible(const char* modelName, const char* meshName)
{
    // Both names are required here, with no search by mesh name alone as in meshOf. An answer of 0
    // can mean hidden, not found or no model.
    if (!m_model || isEmpty(modelName) || isEmpty(meshName)) return 0;
    SModelMesh* mesh = m_model->findMesh(modelName, meshName);
    return mesh ? mesh->visible : 0;
}

const char* SQModel::getModelName(const char* meshName)
{
    if (!m_model || isEmpty(meshName)) return nullptr;
    SModelMesh* mesh = m_model->findMeshByName(meshName);
    return mesh ? mesh->name.c_str() : nullptr;
}

// Applies a script table to one material in a fixed order: visibility, render state, textures,
// samplers, then pixel constants. The answer is -1 just for an argument that is not a table;
// without a model, or when the material has no constants, it is 0.
int SQModel::setMaterialTable(const char* modelName, const char* meshName, const char* materialName,
                              SquirrelObject table)
{
    if (!isTable(table)) return -1;
    if (!m_model) return 0;
    const MaterialSettings settings = readMaterialSettings(table);
    // The reads may have reloaded or dropped the model: it is taken now.
    if (!m_model) return 0;
    // Any nonzero value counts as visible, so 5 in the table is passed on as 1.
    if (settings.visible) m_model->setMaterialVisible(modelName, meshName, materialName, *settings.visible != 0);
    if (settings.stateGiven)
        m_model->setMaterialState(modelName, meshName, materialName, settings.blend, settings.lighting, settings.cull,
                                  settings.shadow);
    for (const auto& texture : settings.textures)
        m_model->setMaterialTexture(modelName, meshName, materialName, texture.slot, texture.file.c_str());
    for (const auto& sampler : settings.samplers)
        m_model->setMaterialSampler(modelName, meshName, materialName, sampler.slot, sampler.filter, sampler.address);
    m_model->propagateMaterialResources(modelName, meshName, materialName);
    // The subset is looked up after the setters above, close to its use, because a pointer taken
    // earlier would have to stay valid across all of those calls.
    SModelSubset* subset = m_model->lookUpSubset(modelName, meshName, materialName);
    if (!subset || !subset->constants) return 0;
    for (const PixelBlock& block : settings.pixels) {
        // A buffer number that yields no buffer is skipped, and the blocks after it are still
        // written. The size is in bytes, four for each value: a "float3" block sends 12.
        if (Zelta::IConstantBuffer* target = subset->constants->GetPSBuffer(block.buffer))
            target->SetData(block.reg, block.offset, block.words, 4 * block.count);
    }
    return 0;
}

int SQModel::setMaterialVisible(const char* modelName, const char* meshName, const char* materialName, int visible)
{
    return m_model ? m_model->setMaterialVisible(modelName, meshName, materialName, visible) : -1;
}

int SQModel::getMaterialVisible(const char* modelName, const char* meshName, const char* materialName)
{
    // With no model the answer is 0, the same as for a hidden material, while the setters around
    // it answer -1.
    return m_model ? m_model->getMaterialVisible(modelName, meshName, materialName) : 0;
}

int SQModel::setMaterialTexture(const char* modelName, const char* meshName, const char* materialName, int slot,
                                const char* path)
{
    return m_model ? m_model->setMaterialTexture(modelName, meshName, materialName, slot, path) : -1;
}

int SQModel::setMaterialSampler(const char* modelName, const char* meshName, const char* materialName, int slot,
                                int filter, int address)
{
    return m_model ? m_model->setMaterialSampler(modelName, meshName, materialName, slot, filter, address) : -1;
}

int SQModel::setMaterialDiffuseColor(const char* modelName, const char* meshName, const char* materialName, float r,
                                     float g, float b, int)
{
    // Alpha is fixed at 1 and the script's last argument is ignored. Without a model this setter
    // answers 0, not -1.
    const float colour[4] = {r, g, b, 1.0f};
    return m_model ? m_model->setMaterialDiffuseColor(modelName, meshName, materialName, colour) : 0;
}

int SQModel::getMaterialNum(const char* modelName, const char* meshName)
{
    // Goes through meshOf, so an empty model name finds the mesh by its own name alone.
    // getMaterialName does the same, which keeps its indices in line with this count.
    SModelMesh* mesh = meshOf(m_model, modelName, meshName);
    return mesh ? static_cast<int>(mesh->subsets.size()) : 0;
}

const char* SQModel::getMaterialName(const char* modelName, const char* meshName, int index)
{
    SModelMesh* mesh = meshOf(m_model, modelName, meshName);
    if (!mesh || index < 0 || static_cast<size_t>(index) >= mesh->subsets.size()) return nullptr;
    // Points into the subset's own name, so it is valid while the model's subsets stay as they
    // are.
    return mesh->subsets[static_cast<size_t>(index)].name.c_str();
}

void SQModel::clearMaterial()
{
    if (m_model) m_model->clearMaterial();
}

void SQModel::remake()
{
    if (m_model) m_model->remake();
}

void SQModel::setDiffuseColor(float r, float g, float b, int)
{
    // As in setMaterialDiffuseColor, alpha is 1 and the fourth argument is unused, but the colour
    // goes to the model as a whole.
    const float colour[4] = {r, g, b, 1.0f};
    if (m_model) m_model->setDiffuseColor(colour);
}

void SQModel::setAnimationColorUV(const char* first, const char* second, float u, float v)
{
    if (m_model) m_model->setAnimationColorUV(first, second, Zelta::Vector2D(u, v));
}

void SQModel::setAnimationBumpUV(const char* first, const char* second, float u, float v)
{
    if (m_model) m_model->setAnimationBumpUV(first, second, Zelta::Vector2D(u, v));
}

int SQModel::setMorph(const char* meshName, const char* startTarget, const char* endTarget)
{
    return m_model ? m_model->setMorph(meshName, startTarget, endTarget) : -1;
}

void SQModel::setMorphWeight(const char* meshName, float weight, int frames, int tempo)
{
    if (m_model) m_model->setMorphWeight(meshName, weight, frameCount(frames), tempo);
}

float SQModel::getMorphWeight(const char* meshName)
{
    SModelMorphState* state = m_model ? m_model->findMorph(meshName) : nullptr;
    // The weight at this moment of its tween, not the target given to setMorphWeight. A mesh
    // without a morph state gives 0.
    return state ? state->weight.now : 0.0f;
}

float SQModel::getMorphTimer(const char* meshName) { return m_model ? m_model->getMorphTimer(meshName) : 0.0f; }

void SQModel::setMorphTimer(const char* meshName, float time)
{
    // The model's call takes the time first and the mesh name second, the reverse of the script's
    // order.
    if (m_model) m_model->setMorphTimer(time, meshName);
}

int SQModel::eraseMorph(const char* meshName, const char* targetName)
{
    return m_model ? m_model->eraseMorph(meshName, targetName) : -1;
}

int SQModel::clearMorph(const char* meshName) { return m_model ? m_model->clearMorph(meshName) : -1; }

SquirrelObject SQModel::getActiveMorphName(const char*)
{
    SquirrelObject table = SquirrelContext::CreateTable();
    table.SetSlotString("start", "");
    table.SetSlotString("end", "");
    return table;
}

void SQModel::setMotion(const char* name)
{
    // The calls without a layer work on layer 0, so setMotion(name) and setLayerMotion(0, name) do
    // the same; addMotion and switchMotion follow this too.
    if (m_model) m_model->setLayerMotion(0, name);
}

void SQModel::addMotion(const char* name, int frames)
{
    if (m_model) m_model->addLayerMotion(0, name, frames);
}

void SQModel::setLayerMotion(int layer, const char* name)
{
    if (m_model) m_model->setLayerMotion(layer, name);
}

void SQModel::addLayerMotion(int layer, const char* name, int frames)
{
    if (m_model) m_model->addLayerMotion(layer, name, frames);
}

void SQModel::eraseMotion(const char* name)
{
    // A null name becomes an empty text here, whereas setMotion and addMotion pass the pointer on
    // as it is.
    if (m_model) m_model->eraseMotion(textOrEmpty(name));
}

void SQModel::switchMotion()
{
    if (m_model) m_model->switchMotion(0);
}

void SQModel::resetPose()
{
    if (m_model) m_model->resetPose();
}

void SQModel::setStopAllMotion(int flag)
{
    if (m_model) m_model->setStopAllMotion(flag);
}

// A negative speed is read as its unsigned pattern: -1 becomes 4294967295, which as a float rounds
// to 4294967296.
void SQModel::setMotionSpeed(const char* name, int speed)
{
    // Scripts pass the speed as an unsigned number.
    if (m_model) m_model->setMotionSpeed(name, static_cast<float>(static_cast<uint32_t>(speed)));
}

void SQModel::setMotionLoop(const char* name, int loop)
{
    if (m_model) m_model->setMotionLoop(name, loop);
}

int SQModel::changeLayerActiveMotionFrameTime(int layer, float time, int flag)
{
    return m_model ? m_model->changeLayerActiveMotionFrameTime(layer, time, flag) : -1;
}

void SQModel::setLayerActiveMotionIndex(int layer, int index)
{
    // The script's signed index is cast to the model's unsigned one, and getLayerActiveMotionIndex
    // casts it back to int.
    if (m_model) m_model->setLayerActiveMotionIndex(layer, static_cast<unsigned>(index));
}

void SQModel::setLayerActiveMotionTimer(int layer, float timer)
{
    if (m_model) m_model->setLayerActiveMotionTimer(layer, timer);
}

float SQModel::getLayerActiveMotionFrameTime(int layer) { return m_model ? m_model->getLayerMotionTime(layer) : 0.0f; }

int SQModel::getLayerActiveMotionIndex(int layer)
{
    return m_model ? static_cast<int>(m_model->getLayerActiveMotionIndex(layer)) : 0;
}

float SQModel::getLayerActiveMotionTimer(int layer) { return m_model ? m_model->getLayerActiveMotionTimer(layer) : 0.0f; }

int SQModel::isMotionOver(int layer) { return m_model ? m_model->isMotionOver(layer) : 0; }

int SQModel::isRemainMotion(int layer) { return m_model ? m_model->isRemainMotion(layer) : 0; }

float SQModel::getMotionMaxFrameTimeByName(const char* name)
{
    return m_model ? m_model->getMotionMaxFrameTimeByName(name) : 0.0f;
}

float SQModel::getOriginalMotionSpeedByName(const char* name)
{
    return m_model ? m_model->getOriginalMotionSpeedByName(name) : 0.0f;
}

void SQModel::move(float x, float y, float z, int frames, int tempo)
{
    if (!m_model) return;
    m_model->move(x, y, z, frameCount(frames), tempo);
    // With 0 frames there is no tween to wait for, so the local matrix is rebuilt now and code
    // that runs next finds the new placement.
    if (frames == 0) m_model->updateLocalMatrix();
}

void SQModel::scale(float x, float y, float z, int frames, int tempo)
{
    if (!m_model) return;
    // The scale tween is set directly on the model and not through a method of the model, as move
    // does, so the change must be flagged here.
    m_model->transformChanged = 1;
    tweenTo(m_model->scale, Zelta::Vector3D(x, y, z), frames, tempo);
    // A running tween ends the work here. An immediate change goes on to rebuild the matrix and to
    // call switchMotion for layer 0, a step that move does not take.
    if (frames != 0) return;
    m_model->updateLocalMatrix();
    m_model->switchMotion(0);
}

void SQModel::rotate(float x, float y, float z, int frames, int tempo)
{
    if (!m_model) return;
    // Follows the same steps as scale, on the rotation tween: flag, start the tween, and for 0
    // frames rebuild the matrix and switch layer 0. A change to one of the two probably belongs in
    // the other.
    m_model->transformChanged = 1;
    tweenTo(m_model->rotation, Zelta::Vector3D(x, y, z), frames, tempo);
    if (frames != 0) return;
    m_model->updateLocalMatrix();
    m_model->switchMotion(0);
}

void SQModel::shake(int period, int flag, int frames, int tempo, int swingTempo)
{
    // The two vectors are not C++ parameters; they come from shakeVector(1) and shakeVector(2), so
    // the parameter list starts with the period.
    if (m_model)
        m_model->shake(shakeVector(1), shakeVector(2), frameCount(period), flag, frameCount(frames), tempo, swingTempo);
}

void SQModel::randomShake(int period, int flag, int frames, int tempo, int swingTempo)
{
    if (m_model)
        m_model->randomShake(shakeVector(1), shakeVector(2), frameCount(period), flag, frameCount(frames), tempo,
                             swingTempo);
}

void SQModel::resetSpline()
{
    if (m_model) m_model->resetSpline();
}

void SQModel::setSpline(float x, float y, float z, int time, float third)
{
    // The key's time is read as unsigned before it becomes a float, like the speed in
    // setMotionSpeed. The key goes straight into the model's spline and nothing moves until
    // beginSpline.
    if (m_model)
        m_model->spline.addKey(Zelta::Vector3D(x, y, z), static_cast<float>(static_cast<uint32_t>(time)), third);
}

void SQModel::beginSpline(int frames, int tempo)
{
    if (m_model) m_model->beginSpline(frameCount(frames), tempo);
}

// Tells whether the position tween is running; isScaling and isRotating ask the tweens of scale
// and rotation. A change of 0 frames is applied by the call itself, so there is nothing for a
// script to wait for.
int SQModel::isMoving() { return m_model && m_model->position.active ? 1 : 0; }
int SQModel::isScaling() { return m_model && m_model->scale.active ? 1 : 0; }
int SQModel::isRotating() { return m_model && m_model->rotation.active ? 1 : 0; }

// Returns the value the tween has reached, not its target, so a script that asks in mid-move gets
// a point on the way.
void SQModel::getMove() { returnVector(m_model ? m_model->position.now : Zelta::Vector3D()); }
void SQModel::getScaleValue() { returnVector(m_model ? m_model->scale.now : Zelta::Vector3D()); }
void SQModel::getRotate() { returnVector(m_model ? m_model->rotation.now : Zelta::Vector3D()); }

float SQModel::getMoveTimer() { return m_model ? m_model->position.timer : 0.0f; }
float SQModel::getScaleTimer() { return m_model ? m_model->scale.timer : 0.0f; }
float SQModel::getRotateTimer() { return m_model ? m_model->rotation.timer : 0.0f; }
float SQModel::getSplineTimer() { return m_model ? m_model->spline.timeline.timer : 0.0f; }

float SQModel::getShakeTimer()
{
    // The shake effect may be absent even when a model is held, so both are tested and 0 is
    // returned if either is missing.
    return m_model && m_model->shakeEffect ? m_model->shakeEffect->getTimer() : 0.0f;
}

void SQModel::setMoveTimer(float t)
{
    // The placement timers share jumpTo, which also marks the transform as changed. The spline and
    // the shake have setters of their own below.
    if (m_model) jumpTo(m_model, m_model->position, t);
}

void SQModel::setScaleTimer(float t)
{
    if (m_model) jumpTo(m_model, m_model->scale, t);
}

void SQModel::setRotateTimer(float t)
{
    if (m_model) jumpTo(m_model, m_model->rotation, t);
}

void SQModel::setSplineTimer(float t)
{
    if (m_model) m_model->setSplineTimer(t);
}

void SQModel::setShakeTimer(float t)
{
    if (!m_model || !m_model->shakeEffect) return;
    CEffectShake* shake = m_model->shakeEffect;
    // Keeps the time within the shake's length: with an action time of 30, a t of 45 becomes 30
    // and -5 becomes 0. The inner max matters because std::clamp requires its lower bound not to
    // exceed the upper one, which a negative action time would break.
    shake->setTimer(std::clamp(t, 0.0f, std::max(shake->getActionTime(), 0.0f)));
}

const char* SQModel::checkSortHitCollisionLine(Zelta::Vector3D&, Zelta::Vector3D&, Zelta::Vector3D&)
{
    std::memset(m_hitName, 0, sizeof m_hitName);
    return nullptr;
}

int SQModel::exportPhysicsSetting(const char* boneName, const char* path)
{
    // Passes on the model's code, in which -3 means that the file could not be opened; -1 also
    // stands for no model here.
    return m_model ? m_model->exportPhysicsSetting(boneName, path) : -1;
}

int SQModel::importPhysicsSetting(const char* path, const char* group, int worldId)
{
    // An empty group is passed as null, which the model stores as an empty group name. A file that
    // is cut short still answers 0 there, so 0 does not prove that bodies were made.
    return m_model ? m_model->importPhysicsSetting(path, isEmpty(group) ? nullptr : group, worldId) : -1;
}

void SQModel::erasePhysicsObject(const char* name)
{
    // An empty name reaches the model as null, so a script can write "" where the model's call
    // expects no name.
    if (m_model) m_model->erasePhysicsObject(isEmpty(name) ? nullptr : name);
}

void SQModel::resetPhysics()
{
    if (m_model) m_model->resetPhysics();
}

// Binds the methods for scripts. The text is the name a script calls, so changing it breaks
// scripts, while a C++ method can be renamed freely as long as its binding follows.
void SQModel::registerClass()
{
    using T = SQModel;
    SqPlus::SQClassDef<T> definition("SQModel");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // Registers the methods shared with other rendering objects first, so a later line that uses
    // the same name replaces the shared binding.
    registerRenderingMethods<T>(v, c);
    // The C++ names differ from the script names here: scripts call "serialize" and "deserialize",
    // the bindings lead to serializeState and deserializeState.
    SqPlus::RegisterMethod(v, c, &T::serializeState, "serialize");
    SqPlus::RegisterMethod(v, c, &T::deserializeState, "deserialize");
    SqPlus::RegisterMethod(v, c, &T::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &T::loadModel, "loadModel");
    SqPlus::RegisterMethod(v, c, &T::loadEmotion, "loadEmotion");
    SqPlus::RegisterMethod(v, c, &T::loadMotion, "loadMotion");
    SqPlus::RegisterMethod(v, c, &T::loadMesh, "loadMesh");
    SqPlus::RegisterMethod(v, c, &T::loadMorph, "loadMorph");
    SqPlus::RegisterMethod(v, c, &T::loadMorphList, "loadMorphList");
    SqPlus::RegisterMethod(v, c, &T::loadMaterial, "loadMaterial");
    SqPlus::RegisterMethod(v, c, &T::link, "link");
    SqPlus::RegisterMethod(v, c, &T::eraseMesh, "eraseMesh");
    SqPlus::RegisterMethod(v, c, &T::getMeshNum, "getMeshNum");
    SqPlus::RegisterMethod(v, c, &T::getMeshName, "getMeshName");
    SqPlus::RegisterMethod(v, c, &T::getMeshVisible, "getMeshVisible");
    SqPlus::RegisterMethod(v, c, &T::getModelName, "getModelName");
    SqPlus::RegisterMethod(v, c, &T::setMeshVisible, "setMeshVisible");
    SqPlus::RegisterMethod(v, c, &T::setMeshDrawToEnd, "setMeshDrawToEnd");
    SqPlus::RegisterMethod(v, c, &T::setMaterialTable, "setMaterialTable");
    SqPlus::RegisterMethod(v, c, &T::setMaterialVisible, "setMaterialVisible");
    SqPlus::RegisterMethod(v, c, &T::getMaterialVisible, "getMaterialVisible");
    SqPlus::RegisterMethod(v, c, &T::setMaterialTexture, "setMaterialTexture");
    SqPlus::RegisterMethod(v, c, &T::setMaterialSampler, "setMaterialSampler");
    SqPlus::RegisterMethod(v, c, &T::setMaterialDiffuseColor, "setMaterialDiffuseColor");
    SqPlus::RegisterMethod(v, c, &T::getMaterialNum, "getMaterialNum");
    SqPlus::RegisterMethod(v, c, &T::getMaterialName, "getMaterialName");
    SqPlus::RegisterMethod(v, c, &T::clearMaterial, "clearMaterial");
    SqPlus::RegisterMethod(v, c, &T::remake, "remake");
    SqPlus::RegisterMethod(v, c, &T::setDiffuseColor, "setDiffuseColor");
    SqPlus::RegisterMethod(v, c, &T::setAnimationColorUV, "setAnimationColorUV");
    SqPlus::RegisterMethod(v, c, &T::setAnimationBumpUV, "setAnimationBumpUV");
    SqPlus::RegisterMethod(v, c, &T::setMorph, "setMorph");
    SqPlus::RegisterMethod(v, c, &T::setMorphWeight, "setMorphWeight");
    SqPlus::RegisterMethod(v, c, &T::getMorphWeight, "getMorphWeight");
    SqPlus::RegisterMethod(v, c, &T::getMorphTimer, "getMorphTimer");
    SqPlus::RegisterMethod(v, c, &T::setMorphTimer, "setMorphTimer");
    SqPlus::RegisterMethod(v, c, &T::eraseMorph, "eraseMorph");
    SqPlus::RegisterMethod(v, c, &T::clearMorph, "clearMorph");
    SqPlus::RegisterMethod(v, c, &T::getMorphNum, "getMorphNum");
    SqPlus::RegisterMethod(v, c, &T::getMorphName, "getMorphName");
    SqPlus::RegisterMethod(v, c, &T::getActiveMorphName, "getActiveMorphName");
    SqPlus::RegisterMethod(v, c, &T::setMotion, "setMotion");
    SqPlus::RegisterMethod(v, c, &T::addMotion, "addMotion");
    SqPlus::RegisterMethod(v, c, &T::setLayerMotion, "setLayerMotion");
    SqPlus::RegisterMethod(v, c, &T::addLayerMotion, "addLayerMotion");
    SqPlus::RegisterMethod(v, c, &T::eraseMotion, "eraseMotion");
    SqPlus::RegisterMethod(v, c, &T::switchMotion, "switchMotion");
    SqPlus::RegisterMethod(v, c, &T::resetPose, "resetPose");
    SqPlus::RegisterMethod(v, c, &T::waitMotion, "waitMotion");
    SqPlus::RegisterMethod(v, c, &T::setStopAllMotion, "setStopAllMotion");
    SqPlus::RegisterMethod(v, c, &T::setMotionSpeed, "setMotionSpeed");
    SqPlus::RegisterMethod(v, c, &T::setMotionLoop, "setMotionLoop");
    SqPlus::RegisterMethod(v, c, &T::changeLayerActiveMotionFrameTime, "changeLayerActiveMotionFrameTime");
    SqPlus::RegisterMethod(v, c, &T::setLayerActiveMotionIndex, "setLayerActiveMotionIndex");
    SqPlus::RegisterMethod(v, c, &T::setLayerActiveMotionTimer, "setLayerActiveMotionTimer");
    SqPlus::RegisterMethod(v, c, &T::getLayerActiveMotionFrameTime, "getLayerActiveMotionFrameTime");
    SqPlus::RegisterMethod(v, c, &T::getLayerActiveMotionIndex, "getLayerActiveMotionIndex");
    SqPlus::RegisterMethod(v, c, &T::getLayerActiveMotionTimer, "getLayerActiveMotionTimer");
    SqPlus::RegisterMethod(v, c, &T::isMotionOver, "isMotionOver");
    SqPlus::RegisterMethod(v, c, &T::isRemainMotion, "isRemainMotion");
    SqPlus::RegisterMethod(v, c, &T::getMotionMaxFrameTimeByName, "getMotionMaxFrameTimeByName");
    SqPlus::RegisterMethod(v, c, &T::getOriginalMotionSpeedByName, "getOriginalMotionSpeedByName");
    SqPlus::RegisterMethod(v, c, &T::move, "move");
    SqPlus::RegisterMethod(v, c, &T::scale, "scale");
    SqPlus::RegisterMethod(v, c, &T::rotate, "rotate");
    SqPlus::RegisterMethod(v, c, &T::shake, "shake");
    SqPlus::RegisterMethod(v, c, &T::randomShake, "randomShake");
    SqPlus::RegisterMethod(v, c, &T::resetSpline, "resetSpline");
    SqPlus::RegisterMethod(v, c, &T::setSpline, "setSpline");
    SqPlus::RegisterMethod(v, c, &T::beginSpline, "beginSpline");
    SqPlus::RegisterMethod(v, c, &T::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &T::isScaling, "isScaling");
    SqPlus::RegisterMethod(v, c, &T::isRotating, "isRotating");
    SqPlus::RegisterMethod(v, c, &T::getMove, "getMove");
    // Bound as "getScale" although the method is getScaleValue; the script names thus stay uniform
    // with getMove and getRotate.
    SqPlus::RegisterMethod(v, c, &T::getScaleValue, "getScale");
    SqPlus::RegisterMethod(v, c, &T::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &T::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &T::getScaleTimer, "getScaleTimer");
    SqPlus::RegisterMethod(v, c, &T::getRotateTimer, "getRotateTimer");
    SqPlus::RegisterMethod(v, c, &T::getSplineTimer, "getSplineTimer");
    SqPlus::RegisterMethod(v, c, &T::getShakeTimer, "getShakeTimer");
    SqPlus::RegisterMethod(v, c, &T::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &T::setScaleTimer, "setScaleTimer");
    SqPlus::RegisterMethod(v, c, &T::setRotateTimer, "setRotateTimer");
    SqPlus::RegisterMethod(v, c, &T::setSplineTimer, "setSplineTimer");
    SqPlus::RegisterMethod(v, c, &T::setShakeTimer, "setShakeTimer");
    SqPlus::RegisterMethod(v, c, &T::checkHitCollisionLine, "checkHitCollisionLine");
    SqPlus::RegisterMethod(v, c, &T::checkHitCollisionPoint, "checkHitCollisionPoint");
    SqPlus::RegisterMethod(v, c, &T::checkSortHitCollisionLine, "checkSortHitCollisionLine");
    SqPlus::RegisterMethod(v, c, &T::exportPhysicsSetting, "exportPhysicsSetting");
    SqPlus::RegisterMethod(v, c, &T::importPhysicsSetting, "importPhysicsSetting");
    SqPlus::RegisterMethod(v, c, &T::erasePhysicsObject, "erasePhysicsObject");
    SqPlus::RegisterMethod(v, c, &T::resetPhysics, "resetPhysics");
    SqPlus::RegisterMethod(v, c, &T::enablePhysics, "enablePhysics");
    SqPlus::RegisterMethod(v, c, &T::physicsKinematic, "physicsKinematic");
    // Registered a second time, replacing the first with the same binding.
    void (T::*setErase)(int) = &T::setErase;
    // The typed pointer fixes the signature as a void method of T taking one int, which settles
    // the choice should the name be overloaded.
    SqPlus::RegisterMethod(v, c, setErase, "setErase");
    SqPlus::RegisterMethod(v, c, &T::exportPhysicsSetting, "exportPhysicsSetting");
}

}  // namespace Ostrel::Squirrel
