#include "audio/SoundManager.h"

#include "audio/Movie.h"

#include "platform/AudioOutput.h"

namespace Zelta {

CSound::CSound(int kind)
{
    if (kind == -1 || kind == 2) {
        m_kind = 2;
        m_wantsOutput = true;
    } else {
        m_kind = kind;
    }
}

CSound::~CSound()
{
    CAutoLock lock(&m_lock);
    Platform::CloseAudioOutput(m_output);
    m_output = 0;
}

int CSound::Initialize()
{
    CAutoLock lock(&m_lock);
    if (!m_wantsOutput) return -1;
    if (m_output > 0) return 0;
    const int output = Platform::OpenAudioOutput();
    if (output <= 0) return -1;
    m_output = output;
    return 0;
}

int CSound::Update()
{
    CAutoLock lock(&m_lock);
    return 0;
}

void InstallAudio()
{
    SetSoundManagerFactory([](int kind) -> SoundManagerHooks* { return new CSound(kind); });
    SetMovieFactory([]() -> IMovie* { return new CMovieNull(); });
}

}  // namespace Zelta
