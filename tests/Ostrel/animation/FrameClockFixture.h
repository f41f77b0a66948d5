#pragma once

#include <gtest/gtest.h>

#include "app/FrameClock.h"

// Drives the process-wide frame clock as the application does, one simulated
// frame at a time.
class FrameClockTest : public testing::Test {
protected:
    void SetUp() override
    {
        clock() = Ostrel::CFrameClock{};
        clock().advanceTo(1000);
    }
    void TearDown() override { clock() = Ostrel::CFrameClock{}; }

    static Ostrel::CFrameClock& clock() { return Ostrel::frameClock(); }
    // Starts the next frame ms milliseconds after the present one.
    static void frame(uint32_t ms) { clock().advanceTo(clock().stamp + ms); }
};
