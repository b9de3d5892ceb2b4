#pragma once
// The video-zone worker. It keeps a shared table of named zones, which the main thread fills and clears
// under the thread's mutex, and a private copy of it. About once a second, unless paused, it takes the
// newest zones into its copy, fetches the latest camera picture from the video capture device, evaluates
// its zones over it and writes each zone's results back into the shared zone of the same name. A zone
// that was removed from the shared table keeps being evaluated in the copy, but its results go nowhere.
// While paused, or with no zone in either table, it sleeps until a zone is added, the pause is set or
// lifted, or a stop is asked.

#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class Buffer;
class VIDDevice;

class DVProcessorThread : public Thread {
public:
    /// One zone: parameters set by whoever adds it, then the results the worker writes back.
    struct Zone {
        uint8_t parameters[19];
        uint8_t resultFlag;
        uint32_t results[13];
    };

    /// Evaluates one zone over an R, G, B picture of width x height, writing the zone's results.
    using ZoneEvaluator = void (*)(const uint8_t* rgb, uint16_t width, uint16_t height, Zone& zone);

    DVProcessorThread();
    /// Sets the stop flag, waits while the thread runs, empties the shared table, frees the mutex.
    ~DVProcessorThread() override;

    uint32_t Run() override;

    /// The device that the pictures come from (null: none); set before the thread starts.
    void SetVideoDevice(VIDDevice* device) { m_device = device; }
    void RequestStop() {
        m_stop.store(true, std::memory_order_release);
        Wake();
    }
    /// Sets or lifts the pause; either way the worker makes a pass that sees it.
    void SetPaused(bool paused) {
        m_paused.store(paused, std::memory_order_release);
        Wake();
    }
    bool IsPaused() const { return m_paused.load(std::memory_order_acquire); }

    /// Adds a zone under the mutex; false when the name is present or memory runs out.
    bool AddZone(const String& name, const Zone& zone);
    /// Copies the shared zone of that name under the mutex; false when there is none.
    bool GetZone(const String& name, Zone& out);
    /// Empties the shared table under the mutex (keys and records freed).
    void ClearZones();
    uint32_t GetZoneCount();

    /// How many passes of the loop have begun (each pass ends with a one-second sleep, or a sleep until
    /// woken when there is nothing to evaluate).
    uint32_t GetPassCount() const { return m_passes.load(std::memory_order_acquire); }
    /// Installs the evaluation of zones (null: zones are not evaluated, as on this platform).
    static void SetZoneEvaluator(ZoneEvaluator evaluator);

private:
    using ZoneTable = StringHashTable<Zone>;

    /// One evaluation: steps a and b.
    void Evaluate(ZoneTable& zones, Buffer& picture);
    /// Evaluates every zone of the private copy over the picture.
    void ProcessZones(ZoneTable& zones, const uint8_t* rgb, uint16_t width, uint16_t height);
    /// Sleeps about a second, watching the stop flag.
    void SleepOneSecond();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    // Minimum time between evaluations; the one-second sleep of each pass makes it a second in effect.
    float m_interval = 0.15f;
    Mutex m_mutex;
    ZoneTable m_zones;
    VIDDevice* m_device = nullptr;
    std::atomic<uint32_t> m_passes{0};
};

}  // namespace EngineCore
