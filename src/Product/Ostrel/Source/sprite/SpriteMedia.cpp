// The sprite's movie playback and volume, image export, save block and hit
// tests.

#include <algorithm>
#include <utility>

#include "Zelta/Core.h"
#include "Zelta/FileManager.h"
#include "Zelta/Graphics.h"
#include "Zelta/Input.h"
#include "Zelta/Texture.h"
#include "animation/SoundGroups.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "app/Task.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteHit.h"
#include "sprite/SpriteSave.h"

namespace Ostrel {

namespace {

// Movies share the volume of this sound type.
constexpr int kMovieSoundType = 4;

CSoundGroupController* soundGroups() { return appSoundGroups(); }

}  // namespace

// The caller owns the returned reference and must adopt it, as the constructor below does. An
// empty texture is released here and reported as null.
Zelta::ITexture* createMovieTexture(Zelta::IGraphics& graphics, Zelta::IMovie& movie)
{
    // The device hands out the texture object even when its picture could
    // not be made; such a texture has no surface.
    auto texture = Zelta::Ref<Zelta::ITexture>::Adopt(graphics.CreateTexture(movie.GetWidth(), movie.GetHeight()));
    if (!texture.Get() || texture->IsEmpty()) return nullptr;
    return texture.Detach();
}

// Without graphics or a usable texture the sprite still keeps its movie and volume control, so
// play() and the volume methods go on working.
CSprite::CSprite(Zelta::IMovie* movie, const Zelta::Vector2D& position) : CSprite()
{
    m_movie = Zelta::Ref<Zelta::IMovie>::Share(movie);
    Zelta::IGraphics* graphics = appGraphics();
    if (movie && graphics) {
        m_texture = Zelta::Ref<Zelta::ITexture>::Adopt(createMovieTexture(*graphics, *movie));
        if (m_texture.Get()) {
            // The rectangle follows the texture's own size rather than the movie's, and is empty
            // if the texture reports none.
            const int* size = m_texture->GetTextureSize();
            const int rect[4] = {0, 0, size ? size[0] : 0, size ? size[1] : 0};
            std::copy(rect, rect + 4, m_sourceRect);
            movie->UpdateTexture(m_texture.Get());
        }
    }
    const Zelta::Vector3D at(position.x, position.y, 0.0f);
    m_move.setAction(at, at, 0, 0);
    m_volumeControl = newMovieVolumeControl();
}

CVolumeControl* newMovieVolumeControl()
{
    CSoundGroupController* groups = soundGroups();
    if (!groups) return nullptr;
    CVolumeControl* control = groups->addVolumeControl();
    // This points at the controller's own entry and is no copy, so a later change of the type's
    // volume reaches the movie at its next volume update.
    control->typeVolume = &groups->getSoundTypeVolume(kMovieSoundType)->second;
    return control;
}

// The pointer is taken by reference so that the caller's own ends up null, whether or not a
// controller is still there to take the control back.
void deleteMovieVolumeControl(CVolumeControl*& control)
{
    if (CSoundGroupController* groups = soundGroups()) groups->removeVolumeControl(&control);
    control = nullptr;
}

namespace {

// The product of the control's groups and its sound type's volume.
float groupsVolume(const CVolumeControl& control)
{
    float groups = control.groupVolume;
    if (control.typeVolume && control.typeVolume->volume) groups *= control.typeVolume->volume->now;
    return groups;
}

// With level 0.5, volume 0.8, group volume 1 and type volume 0.5 the result is 0.2. A negative
// volume counts as 0.
float movieVolume(const CVolumeControl& control, float volume)
{
    return control.level.now * std::max(volume, 0.0f) * groupsVolume(control);
}

}  // namespace

// Records whether the movie can be heard, then hands it its volume. The control's level takes no
// part in that test, so a movie whose level is still 0 counts as audible when its volume and
// groups allow it.
int applyMovieVolume(Zelta::IMovie& movie, CVolumeControl& control, float volume)
{
    const float groups = groupsVolume(control);
    const int32_t audible = volume > 0.0f && movie.IsPlaying() && !movie.IsPaused() && groups > 0.0f ? 1 : 0;
    if (audible != control.playing) control.changed = 1;
    control.playing = audible;
    const int result = movie.SetVolume(movieVolume(control, volume));
    control.changed = 0;
    return result;
}

int startMovieSound(Zelta::IMovie& movie, CVolumeControl* control, float volume, bool resume, int loops)
{
    if (control) {
        // While it was silent the control's level fell to 0 and the movie
        // kept that: the voice would start silent and get its volume only
        // at the next update, and the movie's first sound would be lost.
        // The control takes its level now and the movie its volume before
        // its voice starts.
        control->startPlaying();
        movie.SetVolume(movieVolume(*control, volume));
    }
    return resume ? movie.Resume() : movie.Play(loops);
}

int stopMovieSound(Zelta::IMovie& movie, CVolumeControl* control, bool pause)
{
    if (control) control->markPlaying(0);
    return pause ? movie.Pause() : movie.Stop();
}

int CSprite::updateMovieVolume()
{
    if (!m_volumeControl || !m_movie.Get()) return 0;
    return applyMovieVolume(*m_movie, *m_volumeControl, m_volume.now);
}

int CSprite::play(int loop)
{
    if (!m_movie.Get()) return -1;
    // A loop of 1 becomes -1 for the movie; other values pass unchanged, so 0 stays 0 and 3 stays
    // 3.
    return startMovieSound(*m_movie, m_volumeControl, m_volume.now, false, loop == 1 ? -1 : loop);
}

int CSprite::pause()
{
    if (!m_movie.Get()) return -1;
    return stopMovieSound(*m_movie, m_volumeControl, true);
}

int CSprite::stop()
{
    if (!m_movie.Get()) return -1;
    return stopMovieSound(*m_movie, m_volumeControl, false);
}

int CSprite::resume()
{
    if (!m_movie.Get()) return -1;
    // The loop count is a filler here, as it is not read when resuming.
    return startMovieSound(*m_movie, m_volumeControl, m_volume.now, true, 0);
}

// Returns -1, with the control unchanged, when there is no controller or no group of that name.
// The level is clamped first, so 1.5 joins as 1.
int joinSoundGroup(CVolumeControl& control, const std::string& group, float level, int priority)
{
    CSoundGroupController* groups = soundGroups();
    SoundGroup* found = groups ? groups->findSoundGroup(group) : nullptr;
    if (!found) return -1;
    control.addSoundGroup(std::clamp(level, 0.0f, 1.0f), priority, found);
    return 0;
}

int CSprite::addSoundGroup(const std::string& group, float level, int priority)
{
    return m_volumeControl ? joinSoundGroup(*m_volumeControl, group, level, priority) : 0;
}

void CSprite::setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve)
{
    if (m_volumeControl) m_volumeControl->setFadeTimes(upTime, upCurve, downTime, downCurve);
}

// The tween sets out from the value reached so far. With a time of 0 the movie gets the volume at
// once; otherwise that is left to later calls of updateMovieVolume().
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

// Saves the texture at the size asked for. A 1280 x 720 texture saved as 320 x 180 is first copied
// into a temporary render target of that size; saved at 1280 x 720 it is written directly. A
// failed copy returns the engine's negative result and writes nothing.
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
        // This is a raw pointer, so resampled is declared outside the block to keep the copy alive
        // until it has been saved.
        texture = resampled.Get();
    }
    // A picture saved onto a path a save is being written at becomes what
    // the path holds, as a copy onto it does.
    if (!Zelta::IsDiskPath(fileName)) return graphics->SaveTexture(fileName.c_str(), texture, format);
    return writeWholeFile(
        fileName.c_str(), [&](const Zelta::DiskPath& disk) { return graphics->SaveTextureToDisk(disk, texture, format); },
        "saveImage(\"" + fileName + "\")", "the picture");
}

int CSprite::save(CFile& stream) { return saveSpriteState(stream, m_shake, m_afterImage); }

// The state is read into a local first, so a failed read returns 0 and leaves the sprite as it
// was.
int CSprite::load(CFile& stream)
{
    SSpriteState state;
    if (!readSpriteState(stream, state)) return 0;
    restoreState(state);
    return 1;
}

void CSprite::restoreState(SSpriteState& state)
{
    restoreSpriteState(state, m_shake, m_afterImage);
    // Whatever shake the restore leaves behind has to run at the sprite's present time scale.
    if (m_shake) m_shake->setTimeScale(m_timeScale);
    // Room in the primitive for the restored trail.
    m_quadCapacityDirty = 1;
}

void CSprite::buildHitMask()
{
    SHitMask mask;
    // The member function hides the free one of the same name, hence the qualified call. On
    // failure pixel testing is switched off, and isOver() falls back to the whole quad.
    if (!m_texture.Get() || !Ostrel::buildHitMask(*m_texture, m_sourceRect, mask)) m_pixelHitTest = 0;
    else m_hitMask = std::move(mask);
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

// The mouse comes from the owning task, or from the application's devices when the sprite has
// none. The quad must be hit before the mask is asked, because uv is a hit point only then.
bool CSprite::isOver()
{
    if (!m_clickable || !m_visible) return false;
    Zelta::IMouse* mouse = nullptr;
    if (CTask* owner = getOwnerTask()) mouse = owner->getMouse(false);
    else if (appServices()) mouse = appServices()->inputDevices(true).mouse;
    if (!mouse) return false;
    const Zelta::Vector2D point(float(mouse->GetX()), float(mouse->GetY()));
    Zelta::Vector2D uv;
    if (!hitTest(point, uv)) return false;
    // Until a mask has been built, the quad alone decides.
    if (m_hitMask && m_pixelHitTest) return hitMaskCovers(*m_hitMask, uv, m_pixelHitThreshold);
    return true;
}

}  // namespace Ostrel
