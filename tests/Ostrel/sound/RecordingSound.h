/*
 * Stands in for the engine's sound manager so that a test can check what was asked and in what
 * order. Opening, playing and setting calls are appended to one list, while listener moves and the
 * voice of each play go to lists of their own. A map of open handles and a set of playing ones
 * answer the queries, which leave no record. No time passes here, so a sound ends only when it is
 * stopped or released.
 */
#pragma once

// A sound manager that records what the game's sound objects ask of it and
// keeps a playing flag per handle.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FakeEngine.h"

namespace OstrelTest {

class RecordingSound : public FakeSound {
public:
    // What a, b and c hold depends on op: kind and voice count for the create calls, loops, start
    // and end for Play and SetLoop, milliseconds in a for Seek. Numbers an operation does not fill
    // are 0.
    struct Call {
        std::string op;
        int handle;
        float value;
        int a, b, c;
    };

    int CreatePlayer(const char* name, int kind, int handle, int voices, int) override
    {
        return create("CreatePlayer", name, kind, handle, voices);
    }
    int Create3DPlayer(const char* name, int kind, int handle, int voices, int) override
    {
        return create("Create3DPlayer", name, kind, handle, voices);
    }
    void SetListenerPosition(float x, float y, float z) override { listener.push_back({"position", x, y, z}); }
    void SetListenerRotation(float x, float y, float z) override { listener.push_back({"rotation", x, y, z}); }
    int Play(int handle, int loops, int start, int end, int voice) override
    {
        log({"Play", handle, 0, loops, start, end});
        voices.push_back(voice);
        // The call is logged even for a handle that is not open, but only an open one gets the
        // playing flag.
        if (players.count(handle)) playing.insert(handle);
        return 0;
    }
    int Stop(int handle, int) override
    {
        log({"Stop", handle, 0, 0, 0, 0});
        playing.erase(handle);
        return 0;
    }
    int Pause(int handle, int) override { return note("Pause", handle); }
    int Resume(int handle, int) override { return note("Resume", handle); }
    int ReleasePlayer(int handle) override
    {
        playing.erase(handle);
        players.erase(handle);
        return note("ReleasePlayer", handle);
    }
    int SetLoop(int handle, int loops, int start, int end, int) override
    {
        log({"SetLoop", handle, 0, loops, start, end});
        return 0;
    }
    int SetVolume(int handle, float v, int) override { return value("SetVolume", handle, v); }
    int SetPan(int handle, float v, int) override { return value("SetPan", handle, v); }
    int SetFrequency(int handle, float v, int) override { return value("SetFrequency", handle, v); }
    int Seek(int handle, int ms) override
    {
        log({"Seek", handle, 0, ms, 0, 0});
        return 0;
    }
    // Only x is kept, so a test that checks the sent values has to move along x.
    int Set3DPosition(int handle, float x, float, float) override { return value("Set3DPosition", handle, x); }
    int IsPlaying(int handle, int) override { return playing.count(handle) ? 1 : 0; }
    float GetPulse(int handle, int) override { return players.count(handle) ? 0.75f : 0.0f; }
    unsigned GetTotalTime(int handle) override { return players.count(handle) ? 3000 : 0; }
    unsigned GetCurrentTime(int handle) override { return players.count(handle) ? 1200 : 0; }
    int FindFreeHandle(unsigned first, unsigned end) override
    {
        // The lowest free handle wins and end itself is excluded. The cast turns high unsigned
        // bounds into negative handles: 4294963200 comes back as -4096.
        for (unsigned h = first; h < end; ++h)
            if (!players.count(static_cast<int>(h))) return static_cast<int>(h);
        return -1;
    }
    int SetEcho(int handle, float, float, float, float, int) override { return note("SetEcho", handle); }
    int SetReverbPreset(int handle, int) override { return note("SetReverbPreset", handle); }

    // The calls of that operation, oldest first.
    std::vector<Call> of(const std::string& op) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
    // Takes the newest SetVolume of whichever handle; -1 means none was sent.
    float lastVolume() const { return of("SetVolume").empty() ? -1.0f : of("SetVolume").back().value; }
    size_t count(const std::string& op) const { return of(op).size(); }

    struct ListenerCall {
        std::string what;
        float x, y, z;
    };
    std::vector<Call> calls;
    std::vector<int> voices;
    std::vector<ListenerCall> listener;
    std::map<int, std::string> players;
    std::set<int> playing;
    std::set<std::string> missing;  // names that fail to open
    int opens = 0;

private:
    int create(const char* op, const char* name, int kind, int handle, int voiceCount)
    {
        // Logged before the name is checked, so a failed open shows in calls but not in opens, and
        // the handle keeps its earlier entry.
        log({op, handle, 0, kind, voiceCount, 0});
        if (missing.count(name)) return -1;
        ++opens;
        players[handle] = name;
        return 0;
    }
    int note(const char* op, int handle)
    {
        log({op, handle, 0, 0, 0, 0});
        return 0;
    }
    int value(const char* op, int handle, float v)
    {
        log({op, handle, v, 0, 0, 0});
        return 0;
    }
    void log(const Call& call) { calls.push_back(call); }
};

}  // namespace OstrelTest
