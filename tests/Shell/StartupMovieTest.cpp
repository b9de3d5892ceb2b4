#include "Shell/StartupMovie.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/MovieTesting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

class StartupMovieTest : public TestSupport::GLESHeadlessTest {};

// The start-up movie is judged from its first bytes and read as it plays, never whole. A file of 3,900 MB
// that holds no movie is refused having read next to nothing of it (it was read whole, into as much
// memory, and only then found to be no MP4 container); a movie followed by a hole that makes its file
// 5 GiB (larger than any whole read could take) plays, reading little more than the movie. The files are
// sparse: their holes take no disk.
TEST_F(StartupMovieTest, AFileIsJudgedFromItsHeaderAndReadOnlyAsTheMoviePlays) {
    FileTesting::TempFolder folder;
    MovieTesting::MP4Spec spec;
    spec.colours = {0xC83232, 0x3232C8};
    spec.secondsEach = 0.3;
    const std::vector<uint8_t> movie = MovieTesting::EncodeMP4(spec);
    ASSERT_FALSE(movie.empty());
    const struct {
        const char* name;
        std::vector<uint8_t> start;
        uint64_t size;
        bool plays;
    } cases[] = {
        {"3,900 MB that hold no movie", {}, 3900ull * 1000 * 1000, false},
        {"a movie in a file of 5 GiB", movie, 5ull << 30, true},
    };
    constexpr uint64_t kReadAtMost = 16u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path() + "Default.m4v";
        FileTesting::WriteBytes(path, c.start);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        const uint64_t before = FileTesting::BytesReadByThisProcess();
        Shell::StartupMovie startup;
        EXPECT_EQ(startup.Open(path), c.plays);
        uint32_t pictures = 0;
        for (int tick = 0; tick < 3000 && !startup.HasEnded(); ++tick) {
            if (startup.Draw()) ++pictures;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(startup.HasEnded());
        startup.Close();
        EXPECT_LT(FileTesting::BytesReadByThisProcess() - before, kReadAtMost);
        if (c.plays) {
            EXPECT_GE(pictures, 2u);
        }
    }
}

}  // namespace
