#pragma once

// Procedural smoke, the script class "SQSmoke": a set of layers, each one
// ribbon rising from the object's origin. Every update regenerates each
// ribbon as a polyline whose points are closed-form functions of their index
// (waves, a Gaussian bend of the column, a widening spiral, wind drift);
// every drawn frame turns consecutive points into textured quads of one
// sprite batch. The shape parameters are animated values a script moves, and
// six of them are multiplied by noise factors that wander between bounds.
//
// Frame order (the task's): updateTransform, prepareDraw and draw use the
// points of the previous frame's update.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Zelta/Interface.h"
#include "Zelta/Random.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/Object.h"
#include "app/script/SquirrelObject.h"

namespace Ostrel {
class CFile;
}

namespace Ostrel::Squirrel {

class SQSmoke : public SQRenderingObject {
public:
    // A factor that wanders: legs of random length towards random targets.
    struct NoiseParameter {
        float min = 0.0f;
        float max = 0.0f;
        int32_t min_time = 0;
        int32_t max_time = 0;
        int32_t tempo = 0;
        CAction<float> value;
    };

    // f(length, index) for the alpha curve, f(tail length, index) for the
    // tail alpha curve.
    using AlphaCurve = float (*)(float, float);

    // One ribbon. The field order is the order of its saved block.
    struct Layer {
        Layer();

        int32_t first = 0;
        uint32_t count = 0;
        NoiseParameter width_noise;
        NoiseParameter break_y_noise;
        NoiseParameter amp_y_noise;
        NoiseParameter width_phase_noise;
        NoiseParameter phase_noise;
        NoiseParameter wind_noise;
        CAction<float> pinch;
        CAction<float> width, wave_x, wave_y, break_y, spread_x, amp_y, speed_y, tickness;
        CAction<Zelta::Vector4D> color;
        CAction<float> length;
        int32_t alpha_tempo = 0;
        AlphaCurve alphaCurve;
        CAction<float> phase_shift, fade, tail_length;
        int32_t tail_alpha_tempo = 0;
        AlphaCurve tailAlphaCurve;
        CAction<float> wind;
        float base_uv = 0.0f;
        float phase = 0.0f;   // radians, runs from 0 towards -2 pi
        float scroll = 0.0f;  // offset of v, within [-1, 1]

        // The curves of the stored kinds.
        void rebuildCurves();
    };

    // One point of a ribbon, 68 bytes as saved.
    struct RibbonPoint {
        Zelta::Vector3D position;
        Zelta::Vector3D windOffset;  // only x is used
        Zelta::Vector3D side;        // across the ribbon, set when drawn
        Zelta::Vector2D halfWidths;  // along -side (x) and +side (y)
        Zelta::Vector2D uv;          // only v is used
        float spreadFade = 0.0f;
        float alpha = 0.0f;
        float reserved = 0.0f;
        uint32_t colour = 0;  // bytes r, g, b, a in memory order
    };

    // Points are kept in storage the system hands out zeroed (fresh
    // mapped pages), and a point made by default is not written: all zero
    // bytes are a point's default. A store is always made anew (never grown
    // in place), so a store of 65,536 points costs its pages only as the
    // ribbon reaches them (small ones: it declines large pages), and reads
    // the same, and saves the same bytes, as one whose every point was
    // assigned.
    template <class T>
    struct ZeroPages {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        using value_type = T;
        ZeroPages() = default;
        template <class U>
        ZeroPages(const ZeroPages<U>&) noexcept
        {
        }
        T* allocate(size_t count);
        void deallocate(T* points, size_t count) noexcept;
        template <class U>
        void construct(U*) noexcept
        {
        }
        template <class U, class... Arguments>
        void construct(U* place, Arguments&&... arguments)
        {
            ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
        }
        template <class U>
        bool operator==(const ZeroPages<U>&) const noexcept
        {
            return true;
        }
    };
    using PointStore = std::vector<RibbonPoint, ZeroPages<RibbonPoint>>;

    static constexpr uint32_t kPointCapacity = 65536;
    static constexpr int kQuadCapacity = 131070;
    // More layers than any scene draws; restored counts above it are refused.
    static constexpr uint32_t kMaxLayers = 4096;

    explicit SQSmoke(const char* name);
    ~SQSmoke() override;

    static void registerClass();

    // The 33 curve kinds: 1 to 32 from the table, anything else linear.
    static AlphaCurve makeAlphaCurve(int kind);
    static AlphaCurve makeTailAlphaCurve(int kind);
    // The step of the process-wide wind cycle every smoke shares (0 random
    // target, 1 and 3 hold, 2 back to 1.0).
    static int& windStep();

    // Frame hooks.
    bool transformSelf() override;
    void dropRelations() override;
    int update() override;
    int prepareDraw() override;
    int draw() override;
    void setErase(int erase) override { SQRenderingObject::setErase(erase); }
    int getErase() override { return SQRenderingObject::getErase(); }
    int serialize(const char* fileObjectName) override;
    int deserialize(const char* fileObjectName);

    // Script methods.
    void setPriority(int priority);
    int getPriority();
    int create(const char* file);
    void addLayer(SquirrelObject table);
    void setLayerParameter(int index, SquirrelObject table, int frames, int tempo);
    void link(const char*) {}
    void setTimeScale(float scale);
    void setBlendMode(int mode);
    void setSurface(const char* name);
    void setMask(const char* name);
    void setCamera(const char* name, float distance, float fov);
    void setDisplacementMap(const char* name);
    void move(float x, float y, int frames, int tempo);
    void move3D(float x, float y, float z, int frames, int tempo);
    void fade(float value, int frames, int tempo);
    void scale(float x, float y, int frames, int tempo);
    void rotate(float x, float y, float z, int frames, int tempo);
    void transition(float from, float to, float parameter, const char* mask, int frames, int tempo);
    void setFrequency(float value, int frames, int tempo);
    void setColor(int, float r, float g, float b, int frames, int tempo);
    void getMove();
    float getFade() { return m_fade.now; }
    void getScaleValue();
    void getRotate();
    const char* getTransitionFilename() { return m_transitionMaskName.c_str(); }
    float getFrequency() { return m_frequency.now; }
    void getColor(int);
    float getFadeTimer() { return m_fade.timer; }
    float getMoveTimer() { return m_move.timer; }
    float getScaleTimer() { return m_scale.timer; }
    float getRotateTimer() { return m_rotation.timer; }
    float getTransitionTimer() { return m_transition.timer; }
    float getFrequencyTimer() { return m_frequency.timer; }
    float getColorTimer(int) { return m_colour.timer; }
    void setFadeTimer(float t) { m_fade.setTimer(t); }
    void setMoveTimer(float t) { m_move.setTimer(t); }
    void setScaleTimer(float t) { m_scale.setTimer(t); }
    void setRotateTimer(float t) { m_rotation.setTimer(t); }
    void setTransitionTimer(float t);
    void setFrequencyTimer(float t) { m_frequency.setTimer(t); }
    void setColorTimer(int, float t) { m_colour.setTimer(t); }

    // Changes the transition's mask texture; the int is not used.
    void loadTransitionMask(const std::string& name, int);

    // Generates one layer's points into the store (update's last step).
    void buildRibbon(Layer& layer, float step);

    // What the tests and the save block read.
    const PointStore& points() const { return m_points; }
    uint32_t pointCount() const { return m_pointCount; }
    std::vector<Layer>& layers() { return m_layers; }
    Zelta::ISprite2D* sprite() const { return m_sprite.Get(); }
    Zelta::CRandom& random() { return m_random; }
    const Zelta::Vector3D& cameraScale() const { return m_cameraScale; }
    Zelta::ICamera* camera() const { return m_camera.Get(); }
    float textureHeight() const { return m_textureHeight; }
    bool transitionChanged() const { return m_transitionChanged != 0; }

private:
    class CTransitionCallback;

    // The size of the render target's texture, else the screen.
    void targetSize(float& width, float& height);
    void dropTransitionCallback();
    void writeLayer(CFile& stream, Layer& layer);
    // The layer read whole, or false; kept within a store of that many points.
    static bool readLayer(CFile& stream, Layer& layer, uint32_t storeSize);

    float m_timeScale = 1.0f;
    Zelta::Ref<Zelta::ISprite2D> m_sprite;
    PointStore m_points;
    uint32_t m_pointCount = 0;
    Zelta::CRandom m_random;
    CAction<Zelta::Vector3D> m_move;
    CAction<float> m_fade;
    CAction<Zelta::Vector3D> m_scale;
    CAction<Zelta::Vector3D> m_rotation;
    CAction<Zelta::Vector4D> m_colour;
    CAction<float> m_transition;
    CAction<float> m_frequency;
    float m_transitionParameter = 0.0f;
    int32_t m_transitionChanged = 0;
    std::string m_transitionMaskName;
    Zelta::Ref<Zelta::ITexture> m_transitionMask;
    CTransitionCallback* m_transitionCallback = nullptr;
    float m_textureWidth = 0.0f;
    float m_textureHeight = 0.0f;
    CObject* m_mask = nullptr;
    CObject* m_displacementMap = nullptr;
    Zelta::Ref<Zelta::ICamera> m_camera;
    Zelta::Vector3D m_cameraScale{1.0f, 1.0f, 1.0f};
    float m_cameraDistance = -1.0f;
    std::vector<Layer> m_layers;
};

}  // namespace Ostrel::Squirrel
