#pragma once
// A kernel over a private data folder whose sound device plays through real OpenAL Soft into the wave
// file of SoundTesting, for the sound tests. Frames run the device's update with short sleeps; every wait
// is bounded by a number of frames, never by time.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "SoundTesting.h"
#include "EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace SoundTesting {

class SoundFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Initialises the sound device; false when OpenAL could not open.
    bool InitDevice();
    /// One frame: the device update (listener at the origin facing -Z), then a 5 ms sleep.
    void Frame();
    /// Runs frames while keepGoing() holds, at most maxFrames; answers whether it stopped on its own.
    template <typename Condition> bool FramesWhile(Condition keepGoing, int maxFrames = 2000) {
        for (int i = 0; i < maxFrames; ++i) {
            if (!keepGoing()) return true;
            Frame();
        }
        return !keepGoing();
    }
    /// Shuts the device down (which closes the wave file) and reads what it played.
    Capture FinishCapture();
    /// Writes bytes under the data folder (base path + relative).
    void WriteData(const std::string& relative, const std::vector<uint8_t>& bytes);

    /// An integer / float property of the AL source of a channel.
    static int SourceInt(int32_t channel, int what);
    static float SourceFloat(int32_t channel, int what);

    /// Error / warning / message lines logged during the test, as "E|category|text".
    std::vector<std::string>& Lines();
    bool Logged(char level, int category, const std::string& text);

    /// For a test whose device meets peers of its own: a short folder for their files (a socket's path has
    /// room under it), made at the first call, and environment variables (OpenAL Soft's drivers, the peers'
    /// addresses) set until TearDown, which puts them back and removes the folder. Set before SetUp: OpenAL
    /// Soft reads them as the device starts.
    const std::string& PeersFolder();
    void SetVariable(const char* name, const std::string& value);

    EngineCore::SNDDevice* m_device = nullptr;
    std::string m_base;

private:
    std::string m_peers;
    std::vector<std::unique_ptr<TestSupport::EnvironmentVariable>> m_variables;
};

}  // namespace SoundTesting
