/*
 * Steps the codecs of a list of streams on one worker and mixes the mono ones that share a rate
 * into a stereo buffer for the device. AddStream sets a codec up, decides between the shared mix
 * and a device stream of the stream's own, lists the stream and starts the worker when none runs.
 * Run then calls RunPass, which drives the codecs and hands over to Mix, paced by m_mixClock
 * against m_mixedUntil. The list mutex ties these together: the list, the mixing count and the
 * ending flag change under it, while calls into the device are made without it.
 */
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"

#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSamples.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include <cstring>

namespace EngineCore {

namespace {

constexpr uint32_t kPassSleepMicroseconds = 1000;
// A stream whose peak is at or below this adds no samples to the mix, though it moves on with the
// others.
constexpr uint32_t kQuietPeak = 256;
constexpr float kSkipAfterSeconds = 0.2f;

// A sample scaled by a 16.16 gain: as it is from 1.0 up, else (v x gain) >> 16.
int32_t Scaled(int32_t v, fixed32 gain) {
    // The shift rounds towards minus infinity: at gain 32768 (0.5), 1000 gives 500 and -3 gives
    // -2.
    return gain.value >= 65536 ? v : static_cast<int32_t>((static_cast<int64_t>(v) * gain.value) >> 16);
}

// Adds a later stream's sample over a frame's: a + b - (a x b) >> 16, kept as 16 bits (no clipping).
int32_t Blend(int32_t mixed, int32_t sample) {
    // Both inputs are 16-bit values, so their product is at most 2^30 and fits in 32 bits. For
    // 10000 over 10000: 20000 - 1525 = 18475.
    return static_cast<int16_t>(static_cast<uint16_t>(mixed + sample - ((sample * mixed) >> 16)));
}

}  // namespace

SNDConverterThread::SNDConverterThread(SNDDevice& device) : m_device(device) {
    m_listMutex.Init();
    m_mixBuffer.SetRate(kDefaultMixRate);
    m_mixBuffer.SetChannels(2);
}

// The worker must have ended before the lists and the mutex go, since its passes use them.
SNDConverterThread::~SNDConverterThread() {
    Stop();
    m_streams.RemoveAll(true);
    m_mixing.RemoveAll(true);
    m_listMutex.Destroy();
}

// Call without the device mutex held: on its way out Run takes that mutex to remove the mix
// buffer, so a caller holding it would keep the thread from ending.
void SNDConverterThread::Stop() {
    m_stop.store(true, std::memory_order_release);
    WaitWhileRunning(10000);
}

bool SNDConverterThread::IsListed(SNDStream* stream) {
    ScopedLock lock(m_listMutex);
    uint32_t index = 0;
    return m_streams.Search(stream, index);
}

bool SNDConverterThread::AddStream(SNDStream* stream) {
    if (!stream) return false;
    const uint32_t task = stream->GetTask();
    // Decode wins when both codec bits are set, and a task with neither is refused. The set-up
    // comes before the stream is listed, so no pass meets a half-prepared codec.
    if (task & SNDStream::kTaskDecode) {
        if (!stream->SetupDecoder()) return false;
    } else if (task & SNDStream::kTaskEncode) {
        if (!stream->SetupEncoder()) return false;
    } else {
        return false;
    }
    if (task & SNDStream::kTaskMix) {
        bool joins;
        {
            ScopedLock lock(m_listMutex);
            // The mix has a single rate and takes mono input. With a 22050 stream already mixing,
            // a mono stream at 16000 or any stereo stream plays on its own, while the first stream
            // to join may bring any rate.
            joins = stream->GetChannels() == 1 && (m_mixingStreamCount == 0 || stream->GetRate() == m_mixBuffer.GetRate());
        }
        if (!joins) {
            // Played as it is on its own device stream (taken outside the list mutex).
            stream->SetOwnDeviceStream(m_device.AddBufferStream(&stream->GetOutputAudioBuffer()));
            // With the bit cleared, Mix passes the stream over and RemoveStream does not lower a
            // mixing count that it never raised.
            stream->SetTask(task & ~SNDStream::kTaskMix);
        }
    }
    bool restart = false;
    {
        ScopedLock lock(m_listMutex);
        if (stream->GetTask() & SNDStream::kTaskMix) {
            m_mixBuffer.Lock();
            m_mixBuffer.SetRate(stream->GetRate());
            // The first mixing stream starts a fresh mix. Rate x 2 bytes is half a second of
            // 16-bit stereo: 44100 bytes at 22050, at 4 bytes a frame.
            if (m_mixingStreamCount == 0) {
                m_mixBuffer.GetData().Empty(false);
                m_mixBuffer.GetData().Reserve(stream->GetRate() * 2);
            }
            m_mixBuffer.Unlock();
            ++m_mixingStreamCount;
        }
        uint32_t index = 0;
        if (!m_streams.Search(stream, index)) m_streams.Add(stream);
        // RunPass sets the flag under this same mutex, so either its pass saw the new stream or
        // the flag is seen here; a stream cannot slip in unnoticed between the two.
        restart = m_ending.load(std::memory_order_acquire);
    }
    if (m_manualPasses) return true;
    // A thread that already found its list empty is ending: let it end, then start a new run.
    if (restart) WaitWhileRunning(1000);
    // Both flags are cleared before the start: the run that ended left m_stop set, and a new
    // thread would leave its loop at once.
    if (!IsRunning()) {
        m_stop.store(false, std::memory_order_release);
        m_ending.store(false, std::memory_order_release);
        // Without it the streams wait, silent, for the next stream added to try again.
        Start("the sound converter", WithoutThread::kGoOn);
    }
    return true;
}

void SNDConverterThread::RemoveStream(SNDStream* stream) {
    {
        // Holding the mutex means no pass is under way, and after the removal none will reach the
        // stream, so the rest can work on it unlocked. A null or unlisted stream is left
        // untouched.
        ScopedLock lock(m_listMutex);
        uint32_t index = 0;
        if (!stream || !m_streams.Search(stream, index)) return;
        m_streams.RemoveAt(index);
        if ((stream->GetTask() & SNDStream::kTaskMix) && m_mixingStreamCount > 0) --m_mixingStreamCount;
    }
    if (stream->HasOwnDeviceStream()) {
        m_device.RemoveBufferStream(&stream->GetOutputAudioBuffer());
        stream->SetOwnDeviceStream(false);
    }
    stream->Reset();
}

uint32_t SNDConverterThread::Run() {
    Timer timer;
    // The device plays the mix buffer just for the length of this run; it is added and removed
    // with no list mutex held.
    m_device.AddBufferStream(&m_mixBuffer);
    while (!m_stop.load(std::memory_order_acquire)) {
        timer.Update();
        const float dt = timer.GetDt();
        timer.Reset();
        RunPass(dt);
        SystemClock::Sleep(kPassSleepMicroseconds);
    }
    m_device.RemoveBufferStream(&m_mixBuffer);
    return 0;
}

void SNDConverterThread::RunPass(float dt) {
    ScopedLock lock(m_listMutex);
    // An empty list ends the run. Both flags are set while the mutex is held, so AddStream can
    // tell a thread that is ending from one that will still serve its stream.
    if (m_streams.IsEmpty()) {
        m_ending.store(true, std::memory_order_release);
        m_stop.store(true, std::memory_order_release);
    }
    for (uint32_t i = 0; i < m_streams.GetCount(); ++i) {
        SNDStream* stream = m_streams[i];
        stream->AdvanceTime(dt);
        if (stream->GetTask() & SNDStream::kTaskDecode) stream->Decode();
        else if (stream->GetTask() & SNDStream::kTaskEncode) stream->Encode();
    }
    if (m_mixingStreamCount != 0) {
        m_mixClock += dt;
        Mix();
    }
}

void SNDConverterThread::Mix() {
    const uint32_t rate = m_mixBuffer.GetRate();
    // How far the clock has passed the end of the sound already mixed, plus the lag. At 22050,
    // 0.01 s behind makes 220 samples due, or 440 mono bytes; a negative result means that mixed
    // sound still lies ahead.
    const float behind = m_mixClock - m_mixedUntil + m_lag;
    const int32_t due = static_cast<int32_t>(behind * static_cast<float>(rate));
    const int64_t dueBytes = 2 * static_cast<int64_t>(due);
    if (dueBytes < 0) return;

    // The mixing streams' outputs stay locked for the step, in list order, before the mix buffer.
    Array<SNDStream*>& mixing = m_mixing;
    mixing.RemoveAll(false);
    for (uint32_t i = 0; i < m_streams.GetCount(); ++i) {
        if (!(m_streams[i]->GetTask() & SNDStream::kTaskMix)) continue;
        m_streams[i]->LockOutput();
        mixing.Add(m_streams[i]);
    }
    // Becomes the smallest unread amount among streams with data and some gain: 800 and 500 bytes
    // give 500. Zero can stand for "none yet" because a stream counted here has at least one
    // unread byte. Empty or muted streams do not hold the others back.
    uint32_t minAvailable = 0;
    for (uint32_t i = 0; i < mixing.GetCount(); ++i) {
        SNDStream* stream = mixing[i];
        stream->SetMixNow(false);
        const uint32_t used = stream->GetOutputAudioBuffer().GetData().GetDataSize();
        if (used == 0 || (stream->GetLeftGain().value <= 0 && stream->GetRightGain().value <= 0)) continue;
        if (used <= stream->GetOutputCursor()) continue;
        const uint32_t available = used - stream->GetOutputCursor();
        minAvailable = minAvailable == 0 ? available : (available < minAvailable ? available : minAvailable);
        // Quiet streams are skipped but still consumed.
        stream->SetMixNow(stream->GetPeak() > kQuietPeak);
    }

    if (minAvailable == 0) {
        // No stream has data: after 0.2 s what should have played is skipped.
        if (behind > kSkipAfterSeconds) {
            for (uint32_t i = 0; i < mixing.GetCount(); ++i)
                if (mixing[i]->HasDecoded())
                    mixing[i]->Consume(mixing[i]->GetOutputCursor() + static_cast<uint32_t>(dueBytes));
            m_mixedUntil = m_mixClock;
        }
    } else if (dueBytes > minAvailable) {
        m_mixedUntil = m_mixClock;  // wait for data; the clock restarts
    } else {
        m_mixBuffer.Lock();
        Buffer& out = m_mixBuffer.GetData();
        const uint32_t start = out.GetDataSize() & ~1u;
        const uint32_t samples = minAvailable / 2;
        // Each 2-byte mono sample becomes a 4-byte stereo frame: 440 bytes give 220 samples and
        // 880 bytes of output. The sum is 64-bit so that it cannot wrap before the check. If the
        // room cannot be had, nothing is consumed and the clock marks stay, so a later pass tries
        // again.
        const uint64_t end = static_cast<uint64_t>(start) + 4ull * samples;
        if (end <= 0x7FFFFFF0u && out.Reserve(static_cast<uint32_t>(end))) {
            const float interval = m_mixClock - m_mixedUntil;
            // The lag follows the change in lateness from one mix to the next, and makes the
            // following mix due earlier. With no lag yet, intervals of 0.001 s and then 0.003 s
            // raise it to 0.002 s; a slightly shorter interval lowers it again.
            if (m_lastInterval > 0.0f && m_lastInterval < interval + m_lag) m_lag += interval - m_lastInterval;
            m_lastInterval = interval;
            // All that is available gets mixed, not just what was due, so the mark moves by its
            // full length: 440 bytes at 22050 last about 0.01 s.
            m_mixedUntil = m_mixClock + static_cast<float>(minAvailable) / (2.0f * static_cast<float>(rate));

            out.SetDataSize(static_cast<uint32_t>(end));
            uint8_t* frames = out.GetData(start);
            // When each stream is too quiet to mix, these zeros remain and the output keeps its
            // length as silence.
            std::memset(frames, 0, 4u * samples);
            bool first = true;
            for (uint32_t i = 0; i < mixing.GetCount(); ++i) {
                SNDStream* stream = mixing[i];
                if (!stream->GetMixNow()) continue;
                const uint8_t* source = stream->GetOutputAudioBuffer().GetData().GetData(stream->GetOutputCursor() & ~1u);
                for (uint32_t k = 0; k < samples; ++k) {
                    const int32_t v = SNDSamples::Read(source + 2 * k);
                    const int32_t left = Scaled(v, stream->GetLeftGain());
                    const int32_t right = Scaled(v, stream->GetRightGain());
                    uint8_t* frame = frames + 4 * k;
                    if (first) {
                        SNDSamples::Write(frame, left);
                        SNDSamples::Write(frame + 2, right);
                    } else if (v != 0) {
                        SNDSamples::Write(frame, Blend(SNDSamples::Read(frame), left));
                        SNDSamples::Write(frame + 2, Blend(SNDSamples::Read(frame + 2), right));
                    }
                }
                first = false;
            }
            // Muted and quiet streams are advanced by the same amount as the audible ones, which
            // keeps them in step for when they are heard again.
            for (uint32_t i = 0; i < mixing.GetCount(); ++i)
                mixing[i]->Consume(mixing[i]->GetOutputCursor() + minAvailable);
            // Nobody drains the mix while the device is silent: it keeps its last 2 seconds.
            const uint32_t cap = rate * 4 * 2;
            // The oldest sound goes first, in whole 4-byte frames so that left and right do not
            // swap. At 22050 the cap is 176400 bytes; an excess of 10 removes 8.
            if (out.GetDataSize() > cap) out.RemoveLeft((out.GetDataSize() - cap) & ~3u);
        }
        m_mixBuffer.Unlock();
    }
    // Unlocked only now, since the loops above read and consume the outputs, and in the reverse of
    // the locking order.
    for (uint32_t i = mixing.GetCount(); i > 0; --i) mixing[i - 1]->UnlockOutput();
}

}  // namespace EngineCore
