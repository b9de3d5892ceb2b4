/*
 * Evaluates named zones over camera pictures on a worker thread, while other threads add, read and
 * clear zones in a table guarded by a mutex. Run paces the passes and owns a private zone table
 * and picture buffer, so Evaluate needs the mutex only to take zones in and to hand results back.
 * The evaluation itself is an installed function, loaded once per evaluation; without one the
 * results stay as they were.
 */
#include "EngineCore/LowLevel/Video/DVProcessorThread.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <cstring>

namespace EngineCore {

namespace {

// Each pass sleeps a second in slices of this length, so that a stop is seen at once.
constexpr uint32_t kSleepSliceMicroseconds = 10000;
constexpr uint32_t kSlicesPerSecond = 100;

std::atomic<DVProcessorThread::ZoneEvaluator> g_evaluator{nullptr};

}  // namespace

DVProcessorThread::DVProcessorThread() { m_mutex.Init(); }

DVProcessorThread::~DVProcessorThread() {
    // Stop and wait come first because the worker uses the table and the mutex; ClearZones locks
    // the mutex, so that goes last.
    RequestStop();
    WaitWhileRunning();
    ClearZones();
    m_mutex.Destroy();
}

void DVProcessorThread::SetZoneEvaluator(ZoneEvaluator evaluator) {
    g_evaluator.store(evaluator, std::memory_order_release);
}

bool DVProcessorThread::AddZone(const String& name, const Zone& zone) {
    bool added = false;
    {
        ScopedLock lock(m_mutex);
        added = m_zones.Add(name, zone);
    }
    if (added) Wake();
    return added;
}

bool DVProcessorThread::GetZone(const String& name, Zone& out) {
    ScopedLock lock(m_mutex);
    const Zone* zone = m_zones.Get(name);
    if (!zone) return false;
    out = *zone;
    return true;
}

void DVProcessorThread::ClearZones() {
    ScopedLock lock(m_mutex);
    m_zones.RemoveAll(true);
}

uint32_t DVProcessorThread::GetZoneCount() {
    ScopedLock lock(m_mutex);
    return m_zones.GetCount();
}

uint32_t DVProcessorThread::Run() {
    ZoneTable zones;
    Buffer picture;
    Timer timer;
    while (!m_stop.load(std::memory_order_acquire)) {
        m_passes.fetch_add(1, std::memory_order_acq_rel);
        if (!m_paused.load(std::memory_order_acquire)) {
            timer.Update();
            if (timer.GetDt() >= m_interval) {
                timer.Reset();
                Evaluate(zones, picture);
            }
        }
        // Leaves at once when the stop came during the evaluation, without starting another sleep.
        if (m_stop.load(std::memory_order_acquire)) break;
        // Nothing to evaluate: no timer, the next change wakes the thread.
        if (m_paused.load(std::memory_order_acquire) || (zones.IsEmpty() && GetZoneCount() == 0)) WaitForWake();
        else SleepOneSecond();
    }
    picture.Empty(true);
    zones.RemoveAll(true);
    return 0;
}

void DVProcessorThread::Evaluate(ZoneTable& zones, Buffer& picture) {
    // a. Take in the zones that were added since.
    {
        // The lock covers only the copying; fetching and evaluating the picture run without it, so
        // AddZone and GetZone do not wait for them.
        ScopedLock lock(m_mutex);
        for (uint32_t i = 0; i < m_zones.GetCount(); ++i)
            if (!zones.Contains(m_zones.GetKeyAt(i))) zones.Add(m_zones.GetKeyAt(i), m_zones.GetAt(i));
    }
    // b. Evaluate them over the latest picture and hand the results back.
    if (zones.IsEmpty() || !m_device) return;
    uint16_t width = 0, height = 0;
    if (!m_device->GetFrameSize(width, height)) return;
    // Three bytes a pixel: 640 x 480 needs 921600. With sides of at most 2048 the product is at
    // most 12582912 and fits 32 bits.
    const uint32_t size = uint32_t{width} * height * 3;
    if (!picture.Reserve(size) || !picture.SetDataSize(size)) return;
    if (!m_device->GetFramePixels(picture.GetData(), size)) return;
    ProcessZones(zones, picture.GetData(), width, height);
    ScopedLock lock(m_mutex);
    for (uint32_t i = 0; i < zones.GetCount(); ++i) {
        // Looked up by name, since the shared table may have changed during the evaluation; a zone
        // cleared meanwhile is skipped.
        Zone* shared = m_zones.Get(zones.GetKeyAt(i));
        if (!shared) continue;
        const Zone& own = zones.GetAt(i);
        shared->resultFlag = own.resultFlag;
        std::memcpy(shared->results, own.results, sizeof(own.results));
    }
}

void DVProcessorThread::ProcessZones(ZoneTable& zones, const uint8_t* rgb, uint16_t width, uint16_t height) {
    const ZoneEvaluator evaluator = g_evaluator.load(std::memory_order_acquire);
    if (!evaluator) return;
    for (uint32_t i = 0; i < zones.GetCount(); ++i) evaluator(rgb, width, height, zones.GetAt(i));
}

void DVProcessorThread::SleepOneSecond() {
    // 100 slices of 10000 microseconds make the second; the flag is read before each, so a stop
    // waits for about one slice.
    for (uint32_t i = 0; i < kSlicesPerSecond && !m_stop.load(std::memory_order_acquire); ++i)
        SystemClock::Sleep(kSleepSliceMicroseconds);
}

}  // namespace EngineCore
