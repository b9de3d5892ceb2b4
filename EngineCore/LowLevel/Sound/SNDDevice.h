#pragma once
// The kernel's sound device. This form keeps what the kernel and the game call (the listener update of
// each frame step, stop-all on a reset, shutdown) and remembers the last listener it was given; OpenAL
// output arrives with the sound subsystem.

#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class SNDDevice {
public:
    SNDDevice() = default;
    ~SNDDevice() = default;
    SNDDevice(const SNDDevice&) = delete;
    SNDDevice& operator=(const SNDDevice&) = delete;

    /// Ends recording and capture and shuts the back end down.
    void Shutdown() {}
    /// Places the listener and refills the streams.
    void Update(const Vector3& position, const Vector3& front, const Vector3& up) {
        m_listenerPosition = position;
        m_listenerFront = front;
        m_listenerUp = up;
        ++m_updateCount;
    }
    /// Stops every playing channel, ends recording and switches capture off.
    void StopAllChannels() {}

    /// The last listener placed.
    const Vector3& GetListenerPosition() const { return m_listenerPosition; }
    const Vector3& GetListenerFront() const { return m_listenerFront; }
    const Vector3& GetListenerUp() const { return m_listenerUp; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    Vector3 m_listenerPosition, m_listenerFront, m_listenerUp;
    uint32_t m_updateCount = 0;
};

}  // namespace EngineCore
