#pragma once

// "SQBone": a read-only view of one bone of a model shown by a model script
// object: its world position, its orientation as angles or axes, and the
// frames hung on it. The bone is held counted, so it outlives its model
// (and then no longer moves).

#include "app/Object.h"

namespace Ostrel {
class CModelFrame;
}

namespace Ostrel::Squirrel {

class SQBone : public SQObject {
public:
    explicit SQBone(const char* name);
    ~SQBone() override;

    static void registerClass();

    int create(const char* modelName, const char* boneName);
    void getPosition();
    void getRotate();
    void getRight();
    void getUp();
    void getFront();
    int getChildNum();
    const char* getChildName(int index);
    int attachRigidBody(const char* name, int, int, int);
    void detachRigidBody() {}

    CModelFrame* bone() const { return m_bone; }

private:
    CModelFrame* m_bone = nullptr;
};

}  // namespace Ostrel::Squirrel
