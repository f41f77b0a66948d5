#include "platform/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/AudioMixerCore.h"
#include "platform/SystemInfo.h"

#include <samplerate.h>

namespace Zelta::Platform {

float CutoffToRadianFrequency(float hz, int sampleRate)
{
    if (sampleRate <= 0) return 1.0f;
    const double f = 2.0 * std::sin(3.14159265358979323846 * hz / sampleRate);
    return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

namespace Detail {
namespace {

constexpr uint32_t kBlockFrames = 512;
constexpr float kMinFrequencyRatio = 1.0f / 1024.0f;
// Frames the resampler is handed at a time: what it reads ahead of the
// output, besides its filter's half length.
constexpr uint32_t kFeedFrames = 128;
// Frames a source read straight across keeps for a resampler that takes
// over: the filter's reach on each side for steps up to about 6.
constexpr uint32_t kHistoryFrames = 128;
// The converter's range of input frames per output frame; a step beyond it
// is held at the limit.
constexpr double kMaxStep = 256.0;

// Converts count frames of PCM into interleaved float.
void ConvertToFloat(const AudioFormat& format, const uint8_t* in, float* out, uint32_t count)
{
    const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(format.channels);
    switch (format.bitsPerSample) {
    case 8:
        for (size_t i = 0; i < samples; ++i) out[i] = (static_cast<float>(in[i]) - 128.0f) * (1.0f / 128.0f);
        break;
    case 16:
        for (size_t i = 0; i < samples; ++i) {
            int16_t v;
            std::memcpy(&v, in + i * 2, 2);
            out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
        break;
    case 24:
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t* b = in + i * 3;
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                             static_cast<uint32_t>(b[2]) << 24) >> 8;
            out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
        }
        break;
    case 32:
        if (format.isFloat) {
            std::memcpy(out, in, samples * 4);
        } else {
            for (size_t i = 0; i < samples; ++i) {
                int32_t v;
                std::memcpy(&v, in + i * 4, 4);
                out[i] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
            }
        }
        break;
    default:
        std::memset(out, 0, samples * sizeof(float));
    }
}

// What a new send starts with: channels map straight across, mono feeds the
// front pair, stereo folds down to mono at half level.
std::vector<float> DefaultMatrix(int src, int dst)
{
    std::vector<float> m(static_cast<size_t>(src * dst), 0.0f);
    if (src == 1) {
        m[0] = 1.0f;
        if (dst >= 2) m[1] = 1.0f;
    } else if (dst == 1) {
        for (int s = 0; s < src; ++s) m[static_cast<size_t>(s)] = 1.0f / static_cast<float>(src);
    } else {
        for (int c = 0; c < std::min(src, dst); ++c) m[static_cast<size_t>(c * src + c)] = 1.0f;
    }
    return m;
}

}  // namespace

// The band-limited resampler of a source voice, pulling its frames from the
// voice's queue (or first from the history it takes over with).
struct Resampler {
    SRC_STATE* state = nullptr;
    MixerCore* core = nullptr;
    VoiceData* voice = nullptr;
    std::vector<float> feed;
    uint32_t primeFrames = 0;  // history frames to hand over first
    // The queue ran out while it read: the converter is given nothing more
    // and gives what it holds, over as many steps as that takes.
    bool dry = false;
    uint64_t fetched = 0;      // frames taken from the queue in this run
    double position = 0.0;     // input frames the output has passed in this run
    uint64_t playedBefore = 0;
    // End notices of buffers taken but not yet heard through: the converter
    // reads ahead of its output, and a player that ends a voice on its last
    // notice must not lose what the converter still holds. A vector whose
    // room is kept: the mix takes no memory once it has held the most.
    std::vector<HeldNotice> held;

    ~Resampler()
    {
        if (state) src_delete(state);
    }

    static long Pull(void* self, float** data)
    {
        Resampler& r = *static_cast<Resampler*>(self);
        VoiceData& v = *r.voice;
        const size_t ch = static_cast<size_t>(v.channels);
        *data = r.feed.data();
        if (r.primeFrames > 0) {
            const uint32_t n = r.primeFrames;
            std::memcpy(r.feed.data(), v.history.data(), n * ch * sizeof(float));
            r.primeFrames = 0;
            return n;
        }
        if (r.dry) return 0;
        const uint32_t got = r.core->Fetch(v, r.feed.data(), kFeedFrames, &r.held, r.fetched);
        r.fetched += got;
        if (got == 0) r.dry = true;
        return got;
    }
};

namespace {

std::unique_ptr<Resampler> MakeResampler(MixerCore& core, VoiceData& v)
{
    auto r = std::make_unique<Resampler>();
    r->core = &core;
    r->voice = &v;
    r->feed.assign(static_cast<size_t>(std::max(kFeedFrames, kHistoryFrames)) * v.channels, 0.0f);
    int error = 0;
    r->state = src_callback_new(&Resampler::Pull, SRC_SINC_FASTEST, v.channels, &error, r.get());
    if (!r->state) return nullptr;
    return r;
}

}  // namespace

double MixerCore::SourceStep(const VoiceData& v) const
{
    return static_cast<double>(v.ratio) * v.format.sampleRate / sampleRate;
}

void MixerCore::Emit(VoiceData& v, EventKind kind, void* context)
{
    if (!v.callback) return;
    std::lock_guard<std::mutex> guard(pendingLock);
    pending.push_back({v.serial, kind, context});
}

void MixerCore::ApplyFilter(SendData& send, const float* in, float* out, uint32_t frames, int channels)
{
    const float f = send.filter.frequency;
    const float q = send.filter.oneOverQ;
    for (int c = 0; c < channels; ++c) {
        float low = send.low[static_cast<size_t>(c)];
        float band = send.band[static_cast<size_t>(c)];
        for (uint32_t i = 0; i < frames; ++i) {
            const size_t k = static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c);
            low += f * band;
            const float high = in[k] - low - q * band;
            band += f * high;
            switch (send.filter.type) {
            case FilterType::LowPass: out[k] = low; break;
            case FilterType::BandPass: out[k] = band; break;
            case FilterType::HighPass: out[k] = high; break;
            case FilterType::Notch: out[k] = high + low; break;
            }
        }
        send.low[static_cast<size_t>(c)] = low;
        send.band[static_cast<size_t>(c)] = band;
    }
}

uint32_t MixerCore::Fetch(VoiceData& v, float* out, uint32_t wanted, std::vector<HeldNotice>* held, uint64_t firstFrame)
{
    const uint32_t frameBytes = static_cast<uint32_t>(v.format.BytesPerFrame());
    uint32_t fetched = 0;
    while (fetched < wanted && !v.queue.empty()) {
        QueuedBuffer& qb = v.queue.front();
        if (!qb.started) {
            qb.started = true;
            Emit(v, EventKind::BufferStart, qb.buffer.context);
        }
        const uint32_t take = std::min(wanted - fetched, qb.frames - qb.cursor);
        ConvertToFloat(v.format, qb.buffer.data + static_cast<size_t>(qb.cursor) * frameBytes,
                       out + static_cast<size_t>(fetched) * static_cast<size_t>(v.channels), take);
        qb.cursor += take;
        fetched += take;
        if (qb.cursor >= qb.frames) {
            const AudioBuffer done = qb.buffer;
            v.queue.pop_front();
            const bool ends = done.flags & AudioBuffer::kEndOfStream;
            if (held) {
                held->push_back({firstFrame + fetched, EventKind::BufferEnd, done.context});
                if (ends) held->push_back({firstFrame + fetched, EventKind::StreamEnd, nullptr});
            } else {
                Emit(v, EventKind::BufferEnd, done.context);
                if (ends) Emit(v, EventKind::StreamEnd, nullptr);
            }
        }
    }
    return fetched;
}

void MixerCore::ReleaseHeld(VoiceData& v, uint64_t heard)
{
    std::vector<HeldNotice>& held = v.resampler->held;
    auto sent = held.begin();
    for (; sent != held.end() && sent->frame <= heard; ++sent) Emit(v, sent->kind, sent->context);
    held.erase(held.begin(), sent);
}

void MixerCore::DropReadAhead(VoiceData& v)
{
    if (v.resampling) {
        Resampler& r = *v.resampler;
        v.samplesPlayed = r.playedBefore + r.fetched;
        ReleaseHeld(v, UINT64_MAX);
        src_reset(r.state);
        v.resampling = false;
    }
    v.historyFrames = 0;
}

bool MixerCore::Resample(VoiceData& v, float* out, uint32_t n, double step)
{
    Resampler& r = *v.resampler;
    const size_t ch = static_cast<size_t>(v.channels);
    const double ratio = 1.0 / std::clamp(step, 1.0 / kMaxStep, kMaxStep);  // output frames per input frame
    if (!v.resampling) {
        if (v.queue.empty()) {
            std::memset(out, 0, n * ch * sizeof(float));
            return false;
        }
        src_reset(r.state);
        r.dry = false;
        r.fetched = 0;
        r.playedBefore = v.samplesPlayed;
        r.primeFrames = v.historyFrames;
        v.resampling = true;
        // The history has been heard, read straight across at ratio 1 (it is
        // kept only then): its output is read at that ratio and let go, so
        // the filter starts full, not from silence (which would be a click),
        // and ends exactly on the history's last frame, so the sound does not
        // jump where the converter takes over (a click too). The ratio is left
        // at 1: the read that follows moves it to the new one over its frames,
        // as every later change is moved, instead of in one step.
        if (r.primeFrames > 0) {
            src_set_ratio(r.state, 1.0);
            for (long left = static_cast<long>(r.primeFrames); left > 0;) {
                const long got = src_callback_read(r.state, 1.0, std::min<long>(left, static_cast<long>(n)), out);
                if (got <= 0) break;
                left -= got;
            }
        }
        r.position = 0.0;
    }
    long got = src_callback_read(r.state, ratio, static_cast<long>(n), out);
    if (got < 0) got = 0;
    if (static_cast<uint32_t>(got) < n) std::memset(out + got * ch, 0, (n - static_cast<uint32_t>(got)) * ch * sizeof(float));
    r.position += static_cast<double>(got) / ratio;
    v.samplesPlayed = r.playedBefore + std::min(r.fetched, static_cast<uint64_t>(r.position));
    if (r.dry && static_cast<uint32_t>(got) < n) {
        // The queue ran out and the converter has given all it held: every
        // frame taken has been heard, and the next buffer starts afresh.
        DropReadAhead(v);
    } else if (!r.dry) {
        // Once dry, the last notices wait for the converter's tail: a voice
        // ended on them would cut it off (a click).
        ReleaseHeld(v, static_cast<uint64_t>(r.position));
    }
    return got > 0;
}

bool MixerCore::RenderSource(VoiceData& v, uint32_t n)
{
    const size_t ch = static_cast<size_t>(v.channels);
    float* work = v.work.data();
    const double step = SourceStep(v);
    if (v.resampling || step != 1.0) {
        // Made here, when the voice first plays at another rate: the
        // converter's buffers are no small block, and the voice was made on
        // the game's thread, which starts hundreds of them in a frame.
        if (!v.resampler) v.resampler = MakeResampler(*this, v);
        if (v.resampler) return Resample(v, work, n, step);
    }
    // The mixer's own rate at ratio 1: the frames as they are.
    const uint32_t got = Fetch(v, work, n);
    v.samplesPlayed += got;
    if (got < n) {
        std::memset(work + got * ch, 0, (n - got) * ch * sizeof(float));
        v.historyFrames = 0;  // what comes next does not follow on
        return got > 0;
    }
    const uint32_t keep = std::min(n, kHistoryFrames);
    const uint32_t kept = std::min(v.historyFrames, kHistoryFrames - keep);
    std::memmove(v.history.data(), v.history.data() + (v.historyFrames - kept) * ch, kept * ch * sizeof(float));
    std::memcpy(v.history.data() + kept * ch, work + (n - keep) * ch, keep * ch * sizeof(float));
    v.historyFrames = kept + keep;
    return true;
}

void MixerCore::RunChain(VoiceData& v, float* data, uint32_t n, bool valid)
{
    for (EffectSlot& slot : v.chain) slot.effect->Process(data, n, slot.enabled, valid);
}

// out[frame][d] += sum over s of matrix[d][s] * volume * in[frame][s].
void MixInto(const float* __restrict in, float* __restrict out, uint32_t n, int src, int dst, const float* m, float volume)
{
    const size_t count = n;
    if (src == 2 && dst == 2) {
        const float m00 = m[0] * volume, m01 = m[1] * volume, m10 = m[2] * volume, m11 = m[3] * volume;
        if (m01 == 0.0f && m10 == 0.0f) {
            // Straight across (the usual pan and identity): one gain per lane.
            const float g[8] = {m00, m11, m00, m11, m00, m11, m00, m11};
            const size_t total = count * 2;
            size_t j = 0;
            for (; j + 8 <= total; j += 8)
                for (size_t k = 0; k < 8; ++k) out[j + k] += g[k] * in[j + k];
            for (; j < total; ++j) out[j] += g[j & 1] * in[j];
            return;
        }
        // Four frames at a time, so the compiler can keep them in one register.
        const float a[8] = {m00, m11, m00, m11, m00, m11, m00, m11};
        const float b[8] = {m01, m10, m01, m10, m01, m10, m01, m10};
        const size_t total = count * 2;
        size_t j = 0;
        for (; j + 8 <= total; j += 8) {
            float swapped[8];
            for (size_t k = 0; k < 8; k += 2) swapped[k] = in[j + k + 1], swapped[k + 1] = in[j + k];
            for (size_t k = 0; k < 8; ++k) out[j + k] += a[k] * in[j + k] + b[k] * swapped[k];
        }
        for (; j < total; j += 2) {
            const float l = in[j], r = in[j + 1];
            out[j] += m00 * l + m01 * r;
            out[j + 1] += m10 * l + m11 * r;
        }
        return;
    }
    if (src == 1 && dst == 2) {
        const float m0 = m[0] * volume, m1 = m[1] * volume;
        for (size_t i = 0; i < count; ++i) {
            out[i * 2] += m0 * in[i];
            out[i * 2 + 1] += m1 * in[i];
        }
        return;
    }
    for (int d = 0; d < dst; ++d) {
        for (int s = 0; s < src; ++s) {
            const float g = m[d * src + s] * volume;
            if (g == 0.0f) continue;
            for (uint32_t i = 0; i < n; ++i) out[static_cast<size_t>(i) * dst + d] += g * in[static_cast<size_t>(i) * src + s];
        }
    }
}

void MixerCore::SendOut(VoiceData& v, const float* data, uint32_t n)
{
    const int src = v.channels;
    for (SendData& send : v.sends) {
        VoiceData& target = *send.target;
        if (!target.alive) continue;
        const float* in = data;
        if (send.useFilter && !(send.filter.type == FilterType::LowPass && send.filter.frequency >= 1.0f)) {
            if (filtered.size() < static_cast<size_t>(n) * src) filtered.resize(static_cast<size_t>(n) * src);
            ApplyFilter(send, data, filtered.data(), n, src);
            in = filtered.data();
        }
        const int dst = target.channels;
        MixInto(in, target.input.data(), n, src, dst, send.matrix.data(), v.volume);
    }
}

void MixerCore::MixStep(float* out, uint32_t n)
{
    for (VoiceData* v : mixSubmixes) std::fill(v->input.begin(), v->input.begin() + n * v->channels, 0.0f);
    std::fill(master->input.begin(), master->input.begin() + n * master->channels, 0.0f);
    // Each voice under its own lock, and only while it is mixed: a caller
    // changing another voice, or this one before or after, does not wait.
    for (const std::shared_ptr<VoiceData>& p : mixVoices) {
        VoiceData& v = *p;
        if (v.kind != VoiceKind::Source) continue;
        std::lock_guard<std::mutex> guard(v.mutex);
        if (!v.alive || !v.started) continue;
        const bool valid = RenderSource(v, n);
        v.samplesPlayedShown.store(v.samplesPlayed, std::memory_order_relaxed);
        RunChain(v, v.work.data(), n, valid);
        SendOut(v, v.work.data(), n);
    }
    for (VoiceData* v : mixSubmixes) {
        std::lock_guard<std::mutex> guard(v->mutex);
        if (!v->alive) continue;
        RunChain(*v, v->input.data(), n, true);
        SendOut(*v, v->input.data(), n);
    }
    std::lock_guard<std::mutex> guard(master->mutex);
    RunChain(*master, master->input.data(), n, true);
    const size_t count = static_cast<size_t>(n) * master->channels;
    for (size_t i = 0; i < count; ++i) out[i] = master->input[i] * master->volume;
}

void MixerCore::ReorderSubmixes()
{
    // Depth = the longest path to the mastering voice; deeper submixes are
    // mixed first so their sums are complete when their targets run.
    std::unordered_map<const VoiceData*, int> depth;
    std::function<int(const VoiceData*)> depthOf = [&](const VoiceData* v) -> int {
        if (v->kind == VoiceKind::Master) return 0;
        auto it = depth.find(v);
        if (it != depth.end()) return it->second;
        depth[v] = 0;  // guards against a loop
        int d = 0;
        for (const SendData& s : v->sends) d = std::max(d, 1 + depthOf(s.target.get()));
        depth[v] = d;
        return d;
    };
    submixOrder.clear();
    for (const std::shared_ptr<VoiceData>& v : voices)
        if (v->kind == VoiceKind::Submix) submixOrder.push_back(v.get());
    for (VoiceData* v : submixOrder) v->depth = depthOf(v);
    std::stable_sort(submixOrder.begin(), submixOrder.end(),
                     [](const VoiceData* a, const VoiceData* b) { return a->depth > b->depth; });
}

void MixerCore::PlaceSubmix(VoiceData& v)
{
    // Nothing sends to a new submix yet: its depth comes from its targets
    // alone, and no other depth changes. It goes after every submix as deep
    // or deeper (the order of making among equals), before its targets.
    v.depth = 0;
    for (const SendData& s : v.sends) v.depth = std::max(v.depth, 1 + s.target->depth);
    const auto at = std::upper_bound(submixOrder.begin(), submixOrder.end(), v.depth,
                                     [](int depth, const VoiceData* other) { return depth > other->depth; });
    submixOrder.insert(at, &v);
}

void MixerCore::Step(float* out, uint32_t frames)
{
    std::lock_guard<std::mutex> step(stepLock);
    while (frames > 0) {
        const uint32_t n = std::min(frames, kBlockFrames);
        {
            // The mixer lock only for the copy of a list that changed: a
            // frame that starts hundreds of sounds is not held by the mix,
            // nor the mix by it.
            std::lock_guard<std::mutex> guard(lock);
            if (mixVersion != graphVersion) {
                mixVoices = voices;
                mixSubmixes = submixOrder;
                mixVersion = graphVersion;
            }
        }
        MixStep(out, n);
        HandOverNotices();
        out += static_cast<size_t>(n) * master->channels;
        frames -= n;
    }
}

void MixerCore::HandOverNotices()
{
    std::lock_guard<std::mutex> guard(pendingLock);
    if (pending.empty()) return;
    std::lock_guard<std::mutex> q(queueLock);
    for (const Event& e : pending) events.push_back(e);
    pending.clear();
    queueSignal.notify_all();
}

void MixerCore::DispatchLoop()
{
    std::unique_lock<std::mutex> q(queueLock);
    for (;;) {
        queueSignal.wait(q, [&] { return quit || !events.empty(); });
        if (events.empty()) {
            if (quit) return;
            continue;
        }
        const Event e = events.front();
        events.pop_front();
        auto it = callbacks.find(e.serial);
        if (it == callbacks.end()) {
            if (events.empty()) idleSignal.notify_all();
            continue;
        }
        std::shared_ptr<IVoiceCallback> target = it->second;
        // From here until the callback returns the notice is under way:
        // Forget waits for it, although it is no longer queued.
        delivering = e.serial;
        q.unlock();
        switch (e.kind) {
        case EventKind::BufferStart: target->OnBufferStart(e.context); break;
        case EventKind::BufferEnd: target->OnBufferEnd(e.context); break;
        case EventKind::StreamEnd: target->OnStreamEnd(); break;
        }
        target.reset();
        q.lock();
        delivering = 0;
        idleSignal.notify_all();
    }
}

void MixerCore::WaitIdle()
{
    if (std::this_thread::get_id() == dispatcher.get_id()) return;
    std::unique_lock<std::mutex> q(queueLock);
    idleSignal.wait(q, [&] { return events.empty() && delivering == 0; });
}

void MixerCore::Forget(VoiceData& v)
{
    std::unique_lock<std::mutex> q(queueLock);
    callbacks.erase(v.serial);
    std::erase_if(events, [&](const Event& e) { return e.serial == v.serial; });
    if (events.empty() && delivering == 0) idleSignal.notify_all();
    // A notice of the voice taken off the queue just before would otherwise
    // still reach its callback after Destroy returned, and a caller that
    // made a new voice meanwhile would take it for one of the new voice's.
    // A callback destroying a voice is that notice itself, or one of
    // another voice: no notice of this voice is under way then.
    if (std::this_thread::get_id() == dispatcher.get_id()) return;
    idleSignal.wait(q, [&] { return delivering != v.serial; });
}

void MixerCore::RemoveVoice(VoiceData& v)
{
    // What the voice held goes here, on the caller's thread, once the locks
    // are left: its callback, effects and sends.
    std::shared_ptr<IVoiceCallback> callback;
    std::vector<EffectSlot> chain;
    std::vector<SendData> sends;
    std::unique_ptr<Resampler> resampler;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Waits only while the mix is mixing this very voice: once it is
        // dead, the mix reads none of its buffers.
        std::lock_guard<std::mutex> own(v.mutex);
        if (!v.alive) return;
        v.alive = false;
        v.queue.clear();
        callback.swap(v.callback);
        chain.swap(v.chain);
        sends.swap(v.sends);
        resampler.swap(v.resampler);
        v.resampling = false;
        std::erase_if(voices, [&](const std::shared_ptr<VoiceData>& p) { return p.get() == &v; });
        // Sends of other voices to it stay, skipped, until those voices go:
        // changing them here would wait for their part of the mix. The rest
        // of the order stays right: every send still goes to a submix after
        // its source, or to none.
        if (v.kind == VoiceKind::Submix) std::erase(submixOrder, &v);
        ++graphVersion;
    }
    Forget(v);
}

namespace {
thread_local unsigned t_refusedThreadStarts = 0;
}  // namespace

bool MixerCore::StartDispatch()
{
    // The system refuses threads as it refuses memory: then there is no
    // mixer, and the game goes on without sound.
    try {
        dispatcher = std::thread([this] { DispatchLoop(); });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Zelta: the sound mixer cannot start: no thread could be started: %s\n", error.what());
        ++t_refusedThreadStarts;
        return false;
    }
    AllowEveryProcessor(dispatcher.native_handle());
    return true;
}

void MixerCore::Shutdown()
{
    CloseDevice();
    std::vector<std::shared_ptr<VoiceData>> all;
    {
        std::lock_guard<std::mutex> guard(lock);
        all = voices;
    }
    for (const std::shared_ptr<VoiceData>& v : all) RemoveVoice(*v);
    {
        std::lock_guard<std::mutex> q(queueLock);
        quit = true;
        queueSignal.notify_all();
    }
    if (dispatcher.joinable()) {
        if (std::this_thread::get_id() == dispatcher.get_id()) dispatcher.detach();
        else dispatcher.join();
    }
    if (master) {
        std::lock_guard<std::mutex> guard(master->mutex);
        master->alive = false;
    }
    masterRef.reset();
}

std::vector<SendData> MixerCore::MakeSends(const VoiceData& source, const std::vector<SendDescriptor>& list)
{
    std::vector<SendData> sends;
    auto add = [&](const std::shared_ptr<VoiceData>& target, bool useFilter) {
        SendData s;
        s.target = target;
        s.useFilter = useFilter;
        s.matrix = DefaultMatrix(source.channels, target->channels);
        s.low.assign(static_cast<size_t>(source.channels), 0.0f);
        s.band.assign(static_cast<size_t>(source.channels), 0.0f);
        sends.push_back(std::move(s));
    };
    if (list.empty()) {
        add(masterRef->m_data, false);
        return sends;
    }
    for (const SendDescriptor& d : list) {
        if (!d.target || !d.target->m_data || d.target->m_core.get() != this) return {};
        const std::shared_ptr<VoiceData>& t = d.target->m_data;
        if (!t->alive || t.get() == &source || t->kind == VoiceKind::Source) return {};
        add(t, d.useFilter);
    }
    return sends;
}

VoicePtr MixerCore::AddVoice(VoicePtr voice, const std::vector<SendDescriptor>& sends,
                             const std::vector<EffectDescriptor>& chain)
{
    VoiceData& v = *voice->m_data;
    // Only an effect switched on from the start makes its buffers now.
    for (const EffectDescriptor& e : chain) {
        if (!e.effect) return nullptr;
        e.effect->Prepare(v.channels, sampleRate);
        if (e.initiallyEnabled && !e.effect->SwitchOn()) return nullptr;
        v.chain.push_back({e.effect, e.initiallyEnabled});
    }
    std::lock_guard<std::mutex> guard(lock);
    v.sends = MakeSends(v, sends);
    if (v.sends.empty()) return nullptr;
    v.serial = ++nextSerial;
    v.alive = true;
    if (v.callback) {
        std::lock_guard<std::mutex> q(queueLock);
        callbacks[v.serial] = v.callback;
    }
    voices.push_back(voice->m_data);
    if (v.kind == VoiceKind::Submix) PlaceSubmix(v);
    ++graphVersion;
    return voice;
}

VoicePtr MixerCore::NewVoice(VoiceKind kind, int channels, int rate)
{
    VoicePtr voice(new AudioVoice());
    voice->m_core = shared_from_this();
    auto data = std::make_shared<VoiceData>();
    data->kind = kind;
    data->channels = channels;
    data->rate = rate;
    data->owner = voice.get();
    data->work.assign(static_cast<size_t>(kBlockFrames) * channels, 0.0f);
    if (kind != VoiceKind::Source) data->input.assign(static_cast<size_t>(kBlockFrames) * channels, 0.0f);
    else data->history.assign(static_cast<size_t>(kHistoryFrames) * channels, 0.0f);
    voice->m_data = std::move(data);
    return voice;
}

}  // namespace Detail

bool IsPlayableFormat(const AudioFormat& f)
{
    if (f.channels < 1 || f.channels > 8 || f.sampleRate < 1000 || f.sampleRate > 384000) return false;
    if (f.isFloat) return f.bitsPerSample == 32;
    return f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
}

using Detail::MixerCore;
using Detail::VoiceData;
using Detail::VoiceKind;

// ---- AudioVoice ----

AudioVoice::~AudioVoice() { Destroy(); }

void AudioVoice::Destroy()
{
    if (!m_core || !m_data) return;
    if (m_data->kind == VoiceKind::Master) return;  // goes with its mixer
    m_core->RemoveVoice(*m_data);
}

#define ZELTA_VOICE_GUARD(failure)                     \
    if (!m_core || !m_data) return failure;            \
    std::lock_guard<std::mutex> guard(m_data->mutex);  \
    if (!m_data->alive) return failure

int AudioVoice::GetInputChannels() const { return m_data ? m_data->channels : 0; }
int AudioVoice::GetSampleRate() const { return m_data ? m_data->rate : 0; }

bool AudioVoice::IsAlive() const
{
    ZELTA_VOICE_GUARD(false);
    return true;
}

int AudioVoice::SetVolume(float volume)
{
    ZELTA_VOICE_GUARD(-1);
    if (!std::isfinite(volume)) return -1;
    m_data->volume = volume;
    return 0;
}

float AudioVoice::GetVolume() const
{
    ZELTA_VOICE_GUARD(0.0f);
    return m_data->volume;
}

int AudioVoice::SetOutputVoices(const std::vector<SendDescriptor>& list)
{
    if (!m_core || !m_data) return -1;
    // The sends are part of the voice graph: the mixer lock first, as
    // everywhere, then the voice's own.
    std::lock_guard<std::mutex> graph(m_core->lock);
    std::vector<Detail::SendData> old;
    {
        std::lock_guard<std::mutex> guard(m_data->mutex);
        if (!m_data->alive || m_data->kind == VoiceKind::Master) return -1;
        std::vector<Detail::SendData> sends = m_core->MakeSends(*m_data, list);
        if (sends.empty()) return -1;
        old.swap(m_data->sends);
        m_data->sends = std::move(sends);
    }
    // New sends of a submix may make it, and all that send to it, deeper.
    if (m_data->kind == VoiceKind::Submix) m_core->ReorderSubmixes();
    ++m_core->graphVersion;
    return 0;
}

namespace {
// A send to a destroyed target is left in place (the mix skips it) and is
// found by nothing: the first send is the first to a living target.
Detail::SendData* FindSend(VoiceData& v, const AudioVoice* target)
{
    for (Detail::SendData& s : v.sends)
        if (s.target->alive && (!target || s.target->owner == target)) return &s;
    return nullptr;
}
}  // namespace

int AudioVoice::SetOutputMatrix(const AudioVoice* target, int sourceChannels, int destinationChannels,
                                const float* levels)
{
    ZELTA_VOICE_GUARD(-1);
    Detail::SendData* send = FindSend(*m_data, target);
    if (!send || !levels || sourceChannels != m_data->channels || destinationChannels != send->target->channels)
        return -1;
    send->matrix.assign(levels, levels + sourceChannels * destinationChannels);
    return 0;
}

int AudioVoice::GetOutputMatrix(const AudioVoice* target, int sourceChannels, int destinationChannels,
                                float* levels) const
{
    ZELTA_VOICE_GUARD(-1);
    Detail::SendData* send = FindSend(*m_data, target);
    if (!send || !levels || sourceChannels != m_data->channels || destinationChannels != send->target->channels)
        return -1;
    std::copy(send->matrix.begin(), send->matrix.end(), levels);
    return 0;
}

int AudioVoice::SetOutputFilterParameters(const AudioVoice* target, const FilterParameters& p)
{
    ZELTA_VOICE_GUARD(-1);
    Detail::SendData* send = FindSend(*m_data, target);
    if (!send || !send->useFilter) return -1;
    if (!(p.frequency >= 0.0f && p.frequency <= 1.0f) || !(p.oneOverQ > 0.0f && p.oneOverQ <= 1.5f)) return -1;
    send->filter = p;
    return 0;
}

int AudioVoice::EnableEffect(unsigned index)
{
    ZELTA_VOICE_GUARD(-1);
    if (index >= m_data->chain.size()) return -1;
    Detail::EffectSlot& slot = m_data->chain[index];
    if (slot.enabled) return 0;
    if (!slot.effect->SwitchOn()) return -1;
    slot.enabled = true;
    return 0;
}

int AudioVoice::DisableEffect(unsigned index)
{
    ZELTA_VOICE_GUARD(-1);
    if (index >= m_data->chain.size()) return -1;
    m_data->chain[index].enabled = false;
    return 0;
}

bool AudioVoice::IsEffectEnabled(unsigned index) const
{
    ZELTA_VOICE_GUARD(false);
    return index < m_data->chain.size() && m_data->chain[index].enabled;
}

int AudioVoice::SetEffectParameters(unsigned index, const std::function<void(IAudioEffect&)>& setter)
{
    ZELTA_VOICE_GUARD(-1);
    if (index >= m_data->chain.size()) return -1;
    setter(*m_data->chain[index].effect);
    return 0;
}

int AudioVoice::Start()
{
    ZELTA_VOICE_GUARD(-1);
    if (m_data->kind != VoiceKind::Source) return -1;
    m_data->started = true;
    return 0;
}

int AudioVoice::Stop(bool)
{
    // Effects here have no tails longer than the voice's own output, so a
    // stop with tails is an ordinary stop.
    ZELTA_VOICE_GUARD(-1);
    if (m_data->kind != VoiceKind::Source) return -1;
    m_data->started = false;
    return 0;
}

int AudioVoice::SubmitSourceBuffer(const AudioBuffer& buffer) { return SubmitSourceBuffers({&buffer, 1}); }

int AudioVoice::SubmitSourceBuffers(std::span<const AudioBuffer> buffers)
{
    ZELTA_VOICE_GUARD(-1);
    if (m_data->kind != VoiceKind::Source) return -1;
    const uint32_t frameBytes = static_cast<uint32_t>(m_data->format.BytesPerFrame());
    for (const AudioBuffer& buffer : buffers)
        if (!buffer.data || buffer.bytes == 0 || buffer.bytes % frameBytes != 0) return -1;
    for (const AudioBuffer& buffer : buffers) m_data->queue.push_back({buffer, buffer.bytes / frameBytes, 0, false});
    return 0;
}

int AudioVoice::FlushSourceBuffers()
{
    ZELTA_VOICE_GUARD(-1);
    if (m_data->kind != VoiceKind::Source) return -1;
    // A playing voice keeps the buffer it is reading, so what is heard is not
    // cut off; a stopped one lets it go too, with what was read ahead of it,
    // so none of it is heard when the voice starts again.
    auto it = m_data->queue.begin();
    if (m_data->started && it != m_data->queue.end() && it->started) ++it;
    for (auto e = it; e != m_data->queue.end(); ++e) m_core->Emit(*m_data, Detail::EventKind::BufferEnd, e->buffer.context);
    m_data->queue.erase(it, m_data->queue.end());
    if (!m_data->started) m_core->DropReadAhead(*m_data);
    m_data->samplesPlayedShown.store(m_data->samplesPlayed, std::memory_order_relaxed);
    return 0;
}

int AudioVoice::TrimSourceBuffers(const std::function<bool(void* context)>& keep)
{
    ZELTA_VOICE_GUARD(-1);
    if (m_data->kind != VoiceKind::Source) return -1;
    auto& queue = m_data->queue;
    auto cut = queue.begin();
    if (cut != queue.end()) {
        keep(cut->buffer.context);  // the head stays whatever the answer
        ++cut;
    }
    while (cut != queue.end() && keep(cut->buffer.context)) ++cut;
    const int dropped = static_cast<int>(queue.end() - cut);
    queue.erase(cut, queue.end());
    return dropped;
}

int AudioVoice::SetFrequencyRatio(float ratio)
{
    ZELTA_VOICE_GUARD(-1);
    if (m_data->kind != VoiceKind::Source) return -1;
    if (!(ratio >= Detail::kMinFrequencyRatio)) return -1;
    m_data->ratio = std::min(ratio, m_data->maxRatio);
    return 0;
}

float AudioVoice::GetFrequencyRatio() const
{
    ZELTA_VOICE_GUARD(0.0f);
    return m_data->ratio;
}

VoiceState AudioVoice::GetState() const
{
    ZELTA_VOICE_GUARD(VoiceState{});
    VoiceState state;
    state.buffersQueued = static_cast<uint32_t>(m_data->queue.size());
    state.currentContext = m_data->queue.empty() ? nullptr : m_data->queue.front().buffer.context;
    state.samplesPlayed = m_data->samplesPlayed;
    return state;
}

uint64_t AudioVoice::GetSamplesPlayed() const
{
    if (!m_core || !m_data) return 0;
    return m_data->samplesPlayedShown.load(std::memory_order_relaxed);
}

bool AudioVoice::IsStarted() const
{
    ZELTA_VOICE_GUARD(false);
    return m_data->started;
}

#undef ZELTA_VOICE_GUARD

// ---- AudioMixer ----

AudioMixer::~AudioMixer()
{
    if (m_core) m_core->Shutdown();
}

std::unique_ptr<AudioMixer> AudioMixer::CreateInMemory(int sampleRate, int channels)
{
    if (sampleRate < 8000 || sampleRate > 192000 || (channels != 1 && channels != 2 && channels != 6)) return nullptr;
    std::unique_ptr<AudioMixer> mixer(new AudioMixer());
    mixer->m_core = std::make_shared<MixerCore>();
    MixerCore& core = *mixer->m_core;
    core.output = MixerOutput::Memory;
    core.sampleRate = sampleRate;
    core.channelMask = channels == 1 ? kSpeakerMaskMono : channels == 2 ? kSpeakerMaskStereo : kSpeakerMask51;
    core.masterRef = core.NewVoice(VoiceKind::Master, channels, sampleRate);
    core.master = core.masterRef->m_data.get();
    core.master->alive = true;
    if (!core.StartDispatch()) return nullptr;
    return mixer;
}

unsigned AudioMixer::RefusedThreadStarts() { return Detail::t_refusedThreadStarts; }

MixerOutput AudioMixer::GetOutputKind() const { return m_core->output; }
std::string AudioMixer::GetDeviceName() const { return m_core->deviceName; }
const VoicePtr& AudioMixer::GetMasteringVoice() const { return m_core->masterRef; }
uint32_t AudioMixer::GetChannelMask() const { return m_core->channelMask; }

VoicePtr AudioMixer::CreateSourceVoice(const AudioFormat& format, float maxFrequencyRatio,
                                       std::shared_ptr<IVoiceCallback> callback,
                                       const std::vector<SendDescriptor>& sends,
                                       const std::vector<EffectDescriptor>& chain)
{
    if (!IsPlayableFormat(format)) return nullptr;
    if (!(maxFrequencyRatio >= Detail::kMinFrequencyRatio)) return nullptr;
    VoicePtr voice = m_core->NewVoice(VoiceKind::Source, format.channels, format.sampleRate);
    VoiceData& v = *voice->m_data;
    v.format = format;
    v.maxRatio = std::min(maxFrequencyRatio, 1024.0f);
    v.callback = std::move(callback);
    return m_core->AddVoice(std::move(voice), sends, chain);
}

VoicePtr AudioMixer::CreateSubmixVoice(int channels, int sampleRate, const std::vector<SendDescriptor>& sends,
                                       const std::vector<EffectDescriptor>& chain)
{
    if (channels < 1 || channels > 8 || sampleRate < 1000) return nullptr;
    return m_core->AddVoice(m_core->NewVoice(VoiceKind::Submix, channels, sampleRate), sends, chain);
}

void AudioMixer::Render(float* out, uint32_t frames)
{
    m_core->Step(out, frames);
    m_core->WaitIdle();
}

void AudioMixer::WaitForCallbacks() { m_core->WaitIdle(); }

}  // namespace Zelta::Platform
