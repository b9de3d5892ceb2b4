/*
 * Guards a video-zone worker with an initialised flag: zones are added and cleared only while the
 * flag is set, and Shutdown asks the worker to stop without waiting for it.
 */
#include "EngineCore/LowLevel/Video/DVProcessor.h"

namespace EngineCore {

DVProcessor::~DVProcessor() {
    if (IsInitialized()) Shutdown();
    // The thread's destructor waits for the worker.
}

bool DVProcessor::Init(VIDDevice* device) {
    if (IsInitialized()) return true;
    // After Shutdown the worker may still be finishing its last pass; Init fails then instead of
    // changing the device under it.
    if (m_thread.IsRunning()) return false;
    m_thread.SetVideoDevice(device);
    if (!m_thread.Start("the video zone processor", WithoutThread::kGoOn)) return false;
    m_initialized.store(true, std::memory_order_release);
    return true;
}

bool DVProcessor::Shutdown() {
    if (IsInitialized()) {
        m_thread.RequestStop();
        m_initialized.store(false, std::memory_order_release);
    }
    return true;
}

bool DVProcessor::ClearZones() {
    if (IsInitialized()) m_thread.ClearZones();
    return true;
}

bool DVProcessor::AddZone(const String& name, const DVProcessorThread::Zone& zone) {
    return IsInitialized() && m_thread.AddZone(name, zone);
}

bool DVProcessor::GetZone(const String& name, DVProcessorThread::Zone& out) { return m_thread.GetZone(name, out); }

}  // namespace EngineCore
