#pragma once
// "SQDes": what scripts see of the development facilities. Most of them are
// inert in this program; reset restarts the scripts and getDetectFps reads
// the measured frame rate.

#include <string>

#include "app/Object.h"

namespace Ostrel::Squirrel {

class SQDes : public CTaskObject {
public:
    explicit SQDes(const std::string& name);
    int update() override { return m_runState; }

    static void registerClass();

    void reset();
    void setRunFileName(const char* name);
    int isDroppedFile();
    const char* getDroppedFileName();
    const char* getLatestDroppedFileName();
    void setLatestDroppedFileName(const char* name);
    void clearLog();
    int getRunStates();
    void drawDebugString(int x, int y, float r, float g, float b, const char* text);
    float getDetectFps();
    void printLogWarning(const char* text);
    void printLogError(const char* text);

private:
    std::string m_runFileName;
    std::string m_unused;
    int m_runState = 1;
};

}  // namespace Ostrel::Squirrel
