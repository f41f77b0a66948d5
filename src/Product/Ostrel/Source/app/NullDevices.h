/*
 * Implements the engine's keyboard, mouse, gamepad, touch and texture interfaces with fixed
 * answers, so no call reads hardware or changes the object. Most answers stand inline; those that
 * fill a caller's buffer are defined in the source file and write zeros. Idle is not the same
 * number everywhere: positions, some button states and the pixel calls have their own values,
 * which callers can tell from a plain 0.
 */
#pragma once

// Devices that answer every query with nothing. A task that is not on top
// of the task stack is handed these in place of the real input devices, so
// scripts can query input unconditionally. None of them is counted: the
// application creates one of each and deletes it at shut-down.

#include "Zelta/Input.h"
#include "Zelta/Texture.h"

namespace Ostrel {

class INullKeyboard final : public Zelta::IKeyboard {
public:
    // Release destroys nothing and its 0 does not mean the object is gone, so holders may call
    // AddRef and Release in any number without ending its life.
    int Release() override { return 0; }
    int AddRef() override { return 0; }
    int GetRefCount() override { return 0; }
    int IsKeyDown(int, int) override { return 0; }
    int IsKeyUp(int) override { return 0; }
    void ClearInput() override {}
    int GetKeyState(int) override { return 0; }
    int Reserved7() override { return 0; }
    virtual ~INullKeyboard() = default;
};

class INullMouse final : public Zelta::IMouse {
public:
    int Release() override { return 0; }
    int AddRef() override { return 0; }
    int GetRefCount() override { return 0; }
    int SetPosition(const int*) override { return 0; }
    // Positions answer -1 while movements answer 0: the point (0, 0) would fall inside a rectangle
    // that starts at the origin, (-1, -1) does not.
    int GetX() override { return -1; }
    int GetY() override { return -1; }
    int GetZ() override { return 0; }
    int GetDeltaX() override { return 0; }
    int GetDeltaY() override { return 0; }
    int GetDeltaZ() override { return 0; }
    int GetScreenX() override { return -1; }
    int GetScreenY() override { return -1; }
    int GetScreenDeltaX() override { return 0; }
    int GetScreenDeltaY() override { return 0; }
    int GetMoveX() override { return 0; }
    int GetMoveY() override { return 0; }
    int Reserved16() override { return 0; }
    int Reserved17() override { return 0; }
    int Reserved18() override { return 0; }
    int Reserved19() override { return 0; }
    int Reserved20() override { return 0; }
    int Reserved21() override { return 0; }
    int GetLeftButtonState() override { return 0; }
    int GetRightButtonState() override { return 0; }
    // 4 is what the engine reports when there was no event.
    int GetMiddleButtonState() override { return 4; }
    // Idle is non-zero here, unlike the left and right buttons, so a plain truth test would take
    // it for an event.
    int GetWheelState() override { return 4; }
    void ClearInput() override {}
    virtual ~INullMouse() = default;
};

class INullGamepad final : public Zelta::IGamepad {
public:
    int Release() override { return 0; }
    int AddRef() override { return 0; }
    int GetRefCount() override { return 0; }
    int GetButtonState(unsigned, unsigned) override { return 0; }
    float GetTriggerValue(unsigned, int) override { return 0.0f; }
    Zelta::Vector2D* GetThumbValue(Zelta::Vector2D* out, unsigned, int) override;
    void SetVibration(unsigned, float, float) override {}
    virtual ~INullGamepad() = default;
};

class INullTouch final : public Zelta::ITouch {
public:
    int Release() override { return 0; }
    int AddRef() override { return 0; }
    int GetRefCount() override { return 0; }
    // With no contacts, a loop over them runs zero times. The calls below ignore the contact
    // pointer they are given, so even null does no harm.
    int GetContactNum() override { return 0; }
    int GetState(const int*) override { return 0; }
    int IsMoving(const int*) override { return 0; }
    void GetMove(int out[2], const int*) override;
    void GetPosition(int out[2], const int*) override;
    unsigned GetTime(const int*) override { return 0; }
    Zelta::Vector2D* GetVelocity(Zelta::Vector2D* out, const int*) override;
    void ClearInput() override {}
    virtual ~INullTouch() = default;
};

// Type number the engine leaves for this class; its own textures answer 0-2.
constexpr int kNullTextureType = 3;

class INullTexture final : public Zelta::ITexture {
public:
    int Release() override { return 0; }
    int AddRef() override { return 0; }
    int GetRefCount() override { return 0; }
    // The pointer to the reference is itself null, not a pointer to an empty reference, so it must
    // be tested before it is followed.
    const Zelta::Ref<Zelta::CGpuView>* GetResourceView() override { return nullptr; }
    Zelta::CSurface* GetSurface() override { return nullptr; }
    float* GetSize(float out[2]) override;
    // Never null, unlike the view and the surface: it points into this object and lives as long as
    // it does. CRenderingTaskObject::targetTextureSize tests only for null, so with this texture
    // it would report 0 by 0 and not fall back to the screen size.
    const int* GetTextureSize() override { return m_textureSize; }
    int GetType() override { return kNullTextureType; }
    int GetFormat() override { return 0; }
    // Answers -1, in step with the null from GetPixels: there is no memory to write to after this
    // call.
    int Lock(int, int) override { return -1; }
    int Unlock() override { return -1; }
    int GetPitch() override { return 0; }
    void* GetPixels() override { return nullptr; }
    // Leaves the buffer untouched, without even a terminator, so the caller has to initialise it
    // before reading it as a string.
    void GetName(char*, unsigned) override {}
    int TakeChanged(const int*) override { return 0; }
    int SaveSnapshot(int) override { return 0; }
    int RestoreSnapshot(int) override { return 0; }
    int ReleaseSnapshot() override { return 0; }
    int UpdateReadCopy(int) override { return 0; }
    void UseLiveView(int) override {}
    // Answers 0 although the size is 0 by 0, so this does not single out the null texture; the
    // type number does.
    int IsEmpty() override { return 0; }
    virtual ~INullTexture() = default;

private:
    int m_textureSize[2] = {0, 0};
};

}  // namespace Ostrel
