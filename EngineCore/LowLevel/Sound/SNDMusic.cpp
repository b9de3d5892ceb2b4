/*
 * Keeps a private copy of a music file's bytes and opens a device stream over that copy, so the
 * File can be closed at once. Load sets the stream handle and the length, the cursor query passes
 * the same handle back to the device, and the destructor closes it. Handle 0 means no stream, and
 * both of those test for it first.
 */
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <new>

namespace EngineCore {

namespace {

SNDDevice* Device() { return Kernel::GetInstance()->GetSoundDevice(); }

}  // namespace

SNDMusic::SNDMusic() : Resource(kMusic) {}

SNDMusic::~SNDMusic() {
    // The stream is closed before the buffer is emptied because it plays from those bytes.
    if (m_stream != 0)
        if (SNDDevice* device = Device()) device->CloseStream(m_stream);
    m_data.Empty(true);
}

bool SNDMusic::Create(Resource*& out) {
    void* block = Memory::AllocBlock(sizeof(SNDMusic), MemoryTag::Sounds, __FILE__, __LINE__);
    out = block ? new (block) SNDMusic() : nullptr;
    if (!out) Log::Warning(0, "Not enougth memory to allocate font");  // the text this creator has always logged
    return out != nullptr;
}

bool SNDMusic::Load() {
    SNDDevice* device = Device();
    // This return and the next leave the previous stream, length and data untouched.
    if (!device || !device->IsInitialized()) return false;
    File file;
    if (!OpenFileForLoad(file, 1, nullptr)) return false;
    // A reload lets the old stream go before its data changes.
    if (m_stream != 0) device->CloseStream(m_stream);
    m_stream = 0;
    m_length = 0.0f;
    m_data.Empty(true);
    const bool copied = m_data.AddData(file.GetBuffer().GetDataSize(), file.GetBuffer().GetData());
    file.Close();
    // A failed copy skips OpenStream, so the handle and the length stay 0.
    const bool result = copied && device->OpenStream(m_stream, m_data.GetData(), m_data.GetDataSize());
    if (result) m_length = device->GetStreamLength(m_stream);
    ClearFlags(kModified);
    return result;
}

bool SNDMusic::Save() {
    ClearFlags(kModified);
    return true;
}

uint32_t SNDMusic::GetSystemMemorySize() const { return Resource::GetSystemMemorySize() + m_data.GetDataSize(); }

float SNDMusic::GetPlaybackCursor() const {
    if (m_stream == 0) return 0.0f;
    SNDDevice* device = Device();
    return device ? device->GetStreamCursor(m_stream) : 0.0f;
}

}  // namespace EngineCore
