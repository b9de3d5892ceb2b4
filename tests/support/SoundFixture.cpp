/*
 * Starts the kernel over a fresh temporary folder for each test and collects what it logs as lines
 * of text. SetUp leaves the sound device uninitialised, so a test calls InitDevice itself, then
 * runs frames, and may end with FinishCapture to read back the sound played. TearDown undoes the
 * process-wide state: log callbacks, kernel, base path and environment.
 */
#include "SoundFixture.h"

#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"

#include <AL/al.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace EngineCore;

namespace SoundTesting {

namespace {

// At file level because the log callbacks are plain functions with no pointer to the fixture.
std::vector<std::string> g_lines;
void OnError(int category, const char* text) { g_lines.push_back("E|" + std::to_string(category) + "|" + text); }
void OnWarning(int category, const char* text) { g_lines.push_back("W|" + std::to_string(category) + "|" + text); }
void OnMessage(int category, const char* text) { g_lines.push_back("M|" + std::to_string(category) + "|" + text); }

}  // namespace

void SoundFixture::SetUp() {
    UseWaveOutput();
    char folder[] = "/tmp/soundtestXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The trailing slash lets WriteData append a relative path directly.
    m_base = std::string(folder) + "/";
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    kernel->SetBasePath(String(m_base.c_str()));
    m_device = kernel->GetSoundDevice();
    ASSERT_NE(m_device, nullptr);
    g_lines.clear();
    // Lines of the test before, logged within the same second, would count as repeats of this one's.
    Log::ForgetRepeats();
    Log::SetErrorCallback(&OnError);
    Log::SetWarningCallback(&OnWarning);
    Log::SetMessageCallback(&OnMessage);
}

void SoundFixture::TearDown() {
    // Detached before the shutdown, so that lines logged by it are not collected.
    Log::SetErrorCallback(nullptr);
    Log::SetWarningCallback(nullptr);
    Log::SetMessageCallback(nullptr);
    Kernel::GetInstance()->Shutdown();
    // The kernel object outlives the fixture, so the next test must not inherit this folder.
    Kernel::GetInstance()->SetBasePath(String());
    std::system(("rm -rf '" + m_base + "'").c_str());
    // Put back only after the shutdown, so the device keeps the test's environment for its whole
    // life.
    m_variables.clear();
    if (!m_peers.empty()) std::filesystem::remove_all(m_peers);
    m_peers.clear();
}

const std::string& SoundFixture::PeersFolder() {
    if (m_peers.empty()) {
        char folder[] = "/tmp/oru-peers-XXXXXX";
        // On failure m_peers stays empty, so a later call tries again.
        if (mkdtemp(folder)) m_peers = folder;
        EXPECT_FALSE(m_peers.empty()) << "no folder for the peers";
    }
    return m_peers;
}

void SoundFixture::SetVariable(const char* name, const std::string& value) {
    m_variables.push_back(std::make_unique<TestSupport::EnvironmentVariable>(name, value.c_str()));
}

bool SoundFixture::InitDevice() { return m_device->Init(); }

void SoundFixture::Frame() {
    m_device->Update(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f), Vector3(0.0f, 1.0f, 0.0f));
    // At 5 ms a frame, FramesWhile's default 2000 frames sleep for at least 10 s before it gives
    // up.
    usleep(5000);
}

Capture SoundFixture::FinishCapture() {
    m_device->Shutdown();
    Capture capture;
    EXPECT_TRUE(ReadCapture(CapturePath(), capture));
    return capture;
}

void SoundFixture::WriteData(const std::string& relative, const std::vector<uint8_t>& bytes) {
    WriteFile(m_base + relative, bytes);
}

int SoundFixture::SourceInt(int32_t channel, int what) {
    // Stays 0 when OpenAL rejects the source or property, as a failed query writes nothing.
    ALint value = 0;
    alGetSourcei(OpenAL_GetSourceName(channel), what, &value);
    return value;
}

float SoundFixture::SourceFloat(int32_t channel, int what) {
    ALfloat value = 0;
    alGetSourcef(OpenAL_GetSourceName(channel), what, &value);
    return value;
}

std::vector<std::string>& SoundFixture::Lines() { return g_lines; }

bool SoundFixture::Logged(char level, int category, const std::string& text) {
    // The whole line must match: Logged('E', 3, "x") finds "E|3|x" but not "E|3|xy".
    const std::string line = std::string(1, level) + "|" + std::to_string(category) + "|" + text;
    return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
}

}  // namespace SoundTesting
