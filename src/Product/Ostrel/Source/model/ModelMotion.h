#pragma once

// Motions: tables of key-frame matrices for some bones, sampled linearly in
// time, and the per-layer managers that play one motion and switch to the
// next from a queue, starting a cross-fade of the skeleton at every switch.
// Time is in the model's update units (60 frames make 1000 at normal speed).

#include <string>
#include <vector>

#include "Zelta/Matrix4x4.h"
#include "app/Object.h"

namespace Ostrel {

class CModelBase;
class CModelFrame;

class CModelAnimation : public CObject {
public:
    explicit CModelAnimation(const std::string& name) : CObject(name) {}

    struct Track {
        CModelFrame* bone = nullptr;
        Zelta::Matrix4x4 fileMatrices[2];
        int column = 0;
    };

    // Moves the timer and writes every track's bone local matrix.
    void advance(float step);
    void addTrack(CModelFrame* bone, const Zelta::Matrix4x4& first, const Zelta::Matrix4x4& second, int column);
    // Key count, bones per key and length from frames per second; the key
    // table must hold keyCount x bonesPerKey matrices.
    void setKeys(std::vector<Zelta::Matrix4x4> table, unsigned keyCount, unsigned bonesPerKey, float fps);

    float length = 0.0f;
    float timer = 0.0f;
    float speed = 0.0f;
    float fileSpeed = 0.0f;
    unsigned bonesPerKey = 0;
    unsigned keyCount = 0;
    int loop = 0;
    int finished = 1;
    std::vector<Track> tracks;
    std::vector<Zelta::Matrix4x4> keys;
};

class CModelMotionStack : public CObject {
public:
    ~CModelMotionStack() override { clear(); }

    struct Entry {
        CModelAnimation* motion = nullptr;  // one reference; null marks "LOOP"
        int frames = 0;
        int reserved = 0;
    };

    void clear();
    // Takes its own reference to motion.
    void append(CModelAnimation* motion, int frames);

    unsigned index = 0;
    std::vector<Entry> entries;
};

class CModelMotionManager : public CObject {
public:
    explicit CModelMotionManager(CModelBase* model) : model(model) {}
    ~CModelMotionManager() override;

    void setActive(CModelAnimation* motion);
    void clear();
    void advance(float step);
    void setIndex(unsigned newIndex);
    // 0 with fewer than two entries, else the entries not yet switched to.
    int remaining() const;
    int hasRemaining() const;

    CModelBase* model;
    int enabled = 1;
    CModelAnimation* active = nullptr;
    float layerTimer = 0.0f;
    CModelMotionStack* stack = new CModelMotionStack();
};

}  // namespace Ostrel
