#pragma once

// What the particle benchmarks share: the application offscreen in a folder
// of its own (the working folder) with a package of particle definitions
// mounted, a 1280 x 720 target that each frame is drawn into, and the system
// their definitions start from.

#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "BenchPackage.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "particle/Particle.h"

namespace ZeltaBench {

// `count` particles of the white picture that rise and spread, each living
// 1.5 to 3 seconds. An empty system draws nothing, and is made without a
// texture.
inline Ostrel::SParticleDefinition ParticleDefinition(const char* name, int count)
{
    Ostrel::SParticleDefinition d;
    auto& p = d.parameter;
    p.is_use_particle = 1;
    std::strcpy(p.particle_name, name);
    if (count > 0) {
        std::strcpy(p.texture_filename, "white.png");
        p.texture_count = p.texture_use_count = 1;
        d.textures = {"white.png"};
    }
    p.occur.particle_num.num = count;
    p.occur.use_particle_age = 1;
    p.occur.particle_age = {1500, 1, 3000};
    p.sprite.blend_mode = 2;
    p.sprite.size.start = {4.0f, 4.0f, 0, {0, 0}, 0};
    p.sprite.size.start_exe_type = 1;
    p.sprite.color.start = {255, 200, 120, 255};
    p.move.velocity.x = {-2.0f, 1, 2.0f, 0};
    p.move.velocity.y = {1.0f, 1, 4.0f, 0};
    p.polyline.time = 500.0f;
    return d;
}

// The package entry of a definition file, as a game's would be.
inline QvtPack::SourceEntry ParticleEntry(const Ostrel::SParticleDefinition& d)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d.parameter);
    return {"media/particle/" + Ostrel::particleText(d.parameter.particle_name) + ".particle",
            std::vector<uint8_t>(bytes, bytes + sizeof d.parameter), false};
}

// A made system set going as a scene sets it going.
inline void BeginParticles(Ostrel::CParticle* system)
{
    system->setSceneMode(0);
    system->reset();
    system->begin();
}

// The application titled `title` in the folder `name` of the temporary
// folder (made, and the working folder), with the package `name`.qvt of
// these entries in it and the files copied beside it; and the target.
// Started whole as it is made: a stage kept in a static is then ended
// before the statics the application made as it started.
class ParticleStage {
public:
    static constexpr int kWidth = 1280, kHeight = 720;

    ParticleStage(const std::string& name, const char* title, const std::vector<QvtPack::SourceEntry>& entries,
                  const std::vector<std::filesystem::path>& copied = {})
        : m_folder(std::filesystem::temp_directory_path() / name)
    {
        std::filesystem::create_directories(m_folder);
        for (const std::filesystem::path& file : copied)
            std::filesystem::copy_file(file, m_folder / file.filename(), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::current_path(m_folder);
        if (!QueuePackage((m_folder / (name + ".qvt")).string(), entries)) return;
        if (!StartApplication(kWidth, kHeight, title)) return;
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        m_target = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        if (!m_target) std::fprintf(stderr, "the render target could not be made\n");
    }

    ~ParticleStage()
    {
        m_target.Reset();
        EndApplication();
        std::filesystem::remove_all(m_folder);
    }

    ParticleStage(const ParticleStage&) = delete;
    ParticleStage& operator=(const ParticleStage&) = delete;

    // false when any of it failed (said when the application or the target did).
    bool ready() const { return static_cast<bool>(m_target); }

    // One frame of the system drawn into the target.
    void Frame(Ostrel::CParticle* system)
    {
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        graphics->BeginScene();
        graphics->SetRenderTarget(m_target.Get());
        system->update(16.666666f);
        system->updateTransform();
        system->prepareDraw();
        system->draw();
        graphics->ResetRenderTargets();
        graphics->EndScene();
        glFinish();  // the frame is done, not just queued
    }

private:
    std::filesystem::path m_folder;
    Zelta::Ref<Zelta::ITexture> m_target;
};

}  // namespace ZeltaBench
