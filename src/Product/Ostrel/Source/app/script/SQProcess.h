#pragma once
// "SQProcess": a named object of the current task holding one string.

#include <string>

#include "app/Object.h"

namespace Ostrel::Squirrel {

class SQProcess : public SQObject {
public:
    explicit SQProcess(const std::string& name) : SQObject(name) {}

    static void registerClass();

    int create(const char* text);
    // Present for uniformity with the other script classes; no effect.
    void serialize(const char* fileObjectName);
    void deserialize(const char* fileObjectName);

    const std::string& processName() const { return m_processName; }

private:
    std::string m_processName;
};

}  // namespace Ostrel::Squirrel
