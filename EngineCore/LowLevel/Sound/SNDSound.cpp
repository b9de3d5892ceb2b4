/*
 * Turns a sound file into a device sample at load time, by one of two routes. Load probes the
 * bytes as Ogg first; a match goes through LoadOgg, which decodes into a temporary buffer and
 * passes on raw PCM, while other data goes to the device unchanged. The handle and the length
 * outlast the load, and the destructor gives the handle back.
 */
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <new>

namespace EngineCore {

namespace {

SNDDevice* Device() { return Kernel::GetInstance()->GetSoundDevice(); }

}  // namespace

SNDSound::SNDSound() : Resource(kSound) {}

SNDSound::~SNDSound() {
    if (m_sample != 0)
        if (SNDDevice* device = Device()) device->FreeSample(m_sample);
}

bool SNDSound::Create(Resource*& out) {
    void* block = Memory::AllocBlock(sizeof(SNDSound), MemoryTag::Sounds, __FILE__, __LINE__);
    out = block ? new (block) SNDSound() : nullptr;
    if (!out) Log::Warning(0, "Not enougth memory to allocate sound");
    return out != nullptr;
}

bool SNDSound::Load() {
    SNDDevice* device = Device();
    if (!device || !device->IsInitialized()) return false;
    File file;
    if (!OpenFileForLoad(file, 1, nullptr)) return false;
    const Buffer& bytes = file.GetBuffer();
    const uint32_t size = bytes.GetDataSize();
    // Size alone rejects nothing here: 102400 bytes load silently, 102401 add a log line.
    if (size > kBigSoundSize) {
        Log::ErrorF(3, "Loading a big sound file : '%s' (%d bytes)", GetName().GetBuffer(), static_cast<int>(size));
    }
    if (m_sample != 0) device->FreeSample(m_sample);
    m_sample = 0;
    bool result = false;
    SNDDevice::OggInfo info;
    // Data recognised as Ogg never falls back to the other route, even when decoding fails.
    if (SNDDevice::GetOggInfo(bytes.GetData(), size, info)) {
        result = LoadOgg(bytes.GetData(), size, info.pcmSize, info.channels, info.rate);
        m_length = info.length;
    } else if (device->CreateSample(m_sample, bytes.GetData(), size, false, 0, 0)) {
        m_length = device->GetSampleLength(m_sample);
        result = true;
    }
    file.Close();
    ClearFlags(kModified);
    return result;
}

bool SNDSound::LoadOgg(const uint8_t* data, uint32_t size, uint32_t pcmSize, uint32_t channels, uint32_t rate) {
    if (pcmSize == 0) return false;
    // The limit is 67108864 bytes, about 380 seconds of 44100 Hz stereo. It also keeps the pcmSize
    // + 128 below from wrapping in 32 bits.
    if (pcmSize > kMaxDecodedSize) {
        Log::ErrorF(3, "Sound '%s' is too long to decode (%u bytes of PCM)", GetName().GetBuffer(), pcmSize);
        return false;
    }
    Buffer pcm;
    if (!pcm.Reserve(pcmSize + 128)) return false;
    uint32_t decoded = 0;
    bool truncated = false;
    if (!SNDDevice::DecodeOgg(data, size, pcm.GetAllocSize(), pcm.GetData(), decoded, truncated)) return false;
    // Load has already checked the device. The sample takes the decoded byte count, not the larger
    // allocation.
    return Device()->CreateSample(m_sample, pcm.GetData(), decoded, true, channels, rate);
}

bool SNDSound::Save() {
    ClearFlags(kModified);
    return true;
}

}  // namespace EngineCore
