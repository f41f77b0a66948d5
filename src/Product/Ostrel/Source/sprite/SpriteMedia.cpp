// The sprite's movie playback and volume, image export, save block and hit
// tests.

#include <algorithm>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Input.h"
#include "Zelta/Texture.h"
#include "animation/SoundGroups.h"
#include "app/App.h"
#include "app/Task.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteHit.h"
#include "sprite/SpriteSave.h"

namespace Ostrel {

namespace {

// Movies share the volume of this sound type.
constexpr int kMovieSoundType = 4;

CSoundGroupController* soundGroups() { return CApp::instance ? CApp::instance->soundGroups : nullptr; }

}  // namespace

CSprite::CSprite(Zelta::IMovie* movie, const Zelta::Vector2D& position) : CSprite()
{
    m_movie = Zelta::Ref<Zelta::IMovie>::Share(movie);
    Zelta::IGraphics* graphics = appGraphics();
    if (movie && graphics) {
        m_texture = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateTexture(movie->GetWidth(), movie->GetHeight()));
        if (m_texture.Get()) {
            const int* size = m_texture->GetTextureSize();
            const int rect[4] = {0, 0, size ? size[0] : 0, size ? size[1] : 0};
            std::copy(rect, rect + 4, m_sourceRect);
            movie->UpdateTexture(m_texture.Get());
        }
    }
    const Zelta::Vector3D at(position.x, position.y, 0.0f);
    m_move.setAction(at, at, 0, 0);
    if (CSoundGroupController* groups = soundGroups()) {
        m_volumeControl = groups->addVolumeControl();
        m_volumeControl->typeVolume = &groups->getSoundTypeVolume(kMovieSoundType)->second;
    }
}

int CSprite::updateMovieVolume()
{
    if (!m_volumeControl || !m_movie.Get()) return 0;
    const float level = m_volume.now;
    float groups = m_volumeControl->groupVolume;
    if (m_volumeControl->typeVolume && m_volumeControl->typeVolume->volume)
        groups *= m_volumeControl->typeVolume->volume->now;
    const int32_t audible =
        level > 0.0f && m_movie->IsPlaying() && !m_movie->IsPaused() && groups > 0.0f ? 1 : 0;
    if (audible != m_volumeControl->playing) m_volumeControl->changed = 1;
    m_volumeControl->playing = audible;
    const int result = m_movie->SetVolume(m_volumeControl->level.now * std::max(level, 0.0f) * groups);
    m_volumeControl->changed = 0;
    return result;
}

namespace {

void markAudible(CVolumeControl* control, int32_t playing)
{
    if (!control) return;
    control->playing = playing;
    control->changed = 1;
    control->restart = 1;
}

}  // namespace

int CSprite::play(int loop)
{
    if (!m_movie.Get()) return -1;
    markAudible(m_volumeControl, 1);
    return m_movie->Play(loop == 1 ? -1 : loop);
}

int CSprite::pause()
{
    if (!m_movie.Get()) return -1;
    markAudible(m_volumeControl, 0);
    return m_movie->Pause();
}

int CSprite::stop()
{
    if (!m_movie.Get()) return -1;
    markAudible(m_volumeControl, 0);
    return m_movie->Stop();
}

int CSprite::resume()
{
    if (!m_movie.Get()) return -1;
    markAudible(m_volumeControl, 1);
    return m_movie->Resume();
}

int CSprite::addSoundGroup(const std::string& group, float level)
{
    if (!m_volumeControl) return 0;
    CSoundGroupController* groups = soundGroups();
    SoundGroup* found = groups ? groups->findSoundGroup(group) : nullptr;
    if (!found) return -1;
    m_volumeControl->addSoundGroup(std::clamp(level, 0.0f, 1.0f), 0, found);
    return 0;
}

void CSprite::setVolume(float volume, uint32_t time, int curve)
{
    m_volume.setAction(m_volume.nowNoPower, volume, time, curve);
    if (time == 0) updateMovieVolume();
}

int CSprite::setVolumeTimer(float time)
{
    m_volume.setTimer(time);
    return updateMovieVolume();
}

int CSprite::saveImage(const std::string& fileName, int width, int height, int format)
{
    Zelta::IGraphics* graphics = appGraphics();
    Zelta::ITexture* texture = m_texture.Get();
    if (!texture || !graphics) return -1;
    const int* size = texture->GetTextureSize();
    Zelta::Ref<Zelta::ITexture> resampled;
    if (!size || size[0] != width || size[1] != height) {
        resampled = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(width, height, 2, 0, 0, 0));
        if (!resampled.Get()) return -1;
        const int copied = graphics->CopyTexture(texture, resampled.Get(), 2);
        if (copied < 0) return copied;
        texture = resampled.Get();
    }
    return graphics->SaveTexture(fileName.c_str(), texture, format);
}

int CSprite::save(CFile& stream) { return saveSpriteState(stream, m_shake, m_afterImage); }

int CSprite::load(CFile& stream)
{
    const int result = loadSpriteState(stream, m_shake, m_afterImage);
    if (m_shake) m_shake->setTimeScale(m_timeScale);
    // Room in the primitive for the restored trail.
    m_quadCapacityDirty = 1;
    return result;
}

void CSprite::buildHitMask()
{
    if (!m_texture.Get() || !Ostrel::buildHitMask(*m_texture, m_sourceRect, m_hitMask)) m_pixelHitTest = 0;
}

int CSprite::setPixelHitTest(int on)
{
    m_pixelHitTest = m_texture.Get() ? on : 0;
    return m_pixelHitTest;
}

void CSprite::setClickable(int clickable, int pixel)
{
    m_clickable = clickable;
    if (m_texture.Get()) m_pixelHitTest = pixel;
}

bool CSprite::hitTest(const Zelta::Vector2D& point, Zelta::Vector2D& uv)
{
    return hitTestQuad(m_screenMatrix, point, uv);
}

bool CSprite::isOver()
{
    if (!m_clickable || !m_visible) return false;
    Zelta::IMouse* mouse = nullptr;
    if (CTask* owner = getOwnerTask()) mouse = owner->getMouse(false);
    else if (CApp::instance) mouse = CApp::instance->mouse.Get();
    if (!mouse) return false;
    const Zelta::Vector2D point(float(mouse->GetX()), float(mouse->GetY()));
    Zelta::Vector2D uv;
    if (!hitTest(point, uv)) return false;
    if (!m_hitMask.empty() && m_pixelHitTest)
        return hitMaskCovers(m_hitMask, m_sourceRect[2], m_sourceRect[3], uv, m_pixelHitThreshold);
    return true;
}

}  // namespace Ostrel
