// Physics-setting files: the rigid bodies hanging on a model's bones and the
// joints between them, as one flat little-endian image.

#include <cstring>
#include <vector>

#include "app/File.h"
#include "model/Model.h"
#include "model/Physics.h"

namespace Ostrel {

namespace {

constexpr char kMagic[4] = {'P', 'H', 'Y', 'S'};
constexpr unsigned kVersionSize = 32;

// Reads a record count and its records in one go. A count whose records
// would not fit in the bytes left counts as a truncated file: nothing is
// allocated for it.
template <class Record>
bool readRecords(CFile& file, unsigned fileSize, std::vector<Record>& out)
{
    uint32_t count = 0;
    if (file.read(&count, 4) != 4) return false;
    const uint64_t position = file.getFilePosition();
    const uint64_t left = fileSize > position ? fileSize - position : 0;
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(Record);
    if (bytes > left) return false;
    out.resize(count);
    return bytes == 0 || file.read(out.data(), static_cast<unsigned>(bytes)) == bytes;
}

} // namespace

int CModel::importPhysicsSetting(const char* path, const char* group, int worldId)
{
    CFile file;
    if (!path || file.open(path, 0, 0, 0) < 0) return -3;
    // Bytes the file lacks keep the magic: a file shorter than four bytes
    // that begins with it passes here and ends as a truncated one.
    char magic[4] = {'P', 'H', 'Y', 'S'};
    file.read(magic, 4);
    if (std::memcmp(magic, kMagic, 4) != 0) {
        file.close();
        return -2;
    }
    const unsigned fileSize = file.getFileSize();
    char version[kVersionSize];
    std::vector<SPhysicsBodyRecord> bodies;
    std::vector<SPhysicsJointRecord> joints;
    const bool whole = file.read(version, kVersionSize) == kVersionSize && readRecords(file, fileSize, bodies) &&
                       readRecords(file, fileSize, joints);
    file.close();
    if (whole) {
        const Zelta::Vector3D s = scale.now;
        for (const SPhysicsBodyRecord& record : bodies) {
            CModelFrame* bone = findFrame(recordName(record.boneName));
            if (!bone) continue;
            auto* body = new CRigidBody(recordName(record.name));
            body->createFromSetting(s, record, worldId);
            body->groupName = group ? group : "";
            if (Zelta::IRigidBody* engine = body->body) {
                engine->SetFriction(record.friction);
                engine->SetRestitution(record.restitution);
                engine->SetGravityEnabled(record.gravity);
                engine->SetLinearDamping(record.linearDamping);
                engine->SetAngularDamping(record.angularDamping);
            }
            if (!physicsObjects.emplace(body->getName(), std::make_pair(bone, body)).second) body->release();
        }
        for (const SPhysicsJointRecord& record : joints) {
            auto a = physicsObjects.find(recordName(record.bodyA));
            auto b = physicsObjects.find(recordName(record.bodyB));
            if (a == physicsObjects.end() || b == physicsObjects.end()) continue;
            a->second.second->attachJointFromSetting(b->second.second, s, record);
        }
    }
    for (auto& [name, entry] : physicsObjects)
        if (entry.second->body) entry.second->body->SetCollisionEnabled(1);
    return 0;
}

int CModel::exportPhysicsSetting(const char* boneName, const char* path)
{
    if (!boneName || !path) return -1;
    CModelFrame* bone = findFrame(boneName);
    if (!bone) return -1;
    // Which bodies an export of a bone would gather is open: none are.
    std::vector<std::pair<CModelFrame*, CRigidBody*>> bodies;
    std::vector<CJoint*> joints;
    CFile file;
    if (file.open(path, 0, 1, 0) < 0) return -3;
    const Zelta::Vector3D s = scale.now;
    char version[kVersionSize] = {'1', '.', '0', '0'};
    file.write(kMagic, 4);
    file.write(version, kVersionSize);
    const uint32_t bodyCount = static_cast<uint32_t>(bodies.size());
    file.write(&bodyCount, 4);
    for (auto& [frame, body] : bodies) {
        SPhysicsBodyRecord record{};
        // A record that cannot be written whole (a name too long for its
        // field) fails the export rather than leave a cut name in the file.
        if (body->exportSetting(*frame, s, record) < 0) return -1;
        file.write(&record, sizeof(record));
    }
    const uint32_t jointCount = static_cast<uint32_t>(joints.size());
    file.write(&jointCount, 4);
    for (CJoint* joint : joints) {
        SPhysicsJointRecord record{};
        if (joint->exportSetting(s, record) < 0) return -1;
        file.write(&record, sizeof(record));
    }
    // A write the disk refused leaves the old file, and the export failed.
    return file.close() < 0 ? -1 : 0;
}

} // namespace Ostrel
