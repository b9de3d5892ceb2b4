// The courier that writes an output the console cannot write without waiting: a pipe that is not read holds
// its write, not its caller; a stop ends the write where it stands and tells exactly what it took; a write
// that fails is told; the courier ends and frees itself however its write stands.

#include "Shell/OutputCourier.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// What the pipe's read end holds now (read without waiting).
std::string Drain(int descriptor) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// What the courier wrote by the time it is idle, reading the pipe meanwhile (a minute at most).
size_t WaitUntilIdle(Shell::OutputCourier& courier, int reader, std::string& read, int& failure) {
    size_t written = 0;
    bool idle = false;
    for (int i = 0; i < 6000 && !idle; ++i) {
        written += courier.TakeWritten(idle, failure);
        read += Drain(reader);
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    read += Drain(reader);
    EXPECT_TRUE(idle);
    return written;
}

// Bytes that tell their place: a piece of them shows where it came from.
std::string Numbered(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
    text.resize(size);
    return text;
}

TEST(OutputCourierTest, AWriteThatWaitsIsStoppedWithWhatItTookTold) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    Shell::OutputCourier* courier = Shell::OutputCourier::Start(ends[1]);
    ASSERT_NE(courier, nullptr);
    // Four times what the pipe holds: the courier's write waits, its caller does not.
    const std::string bytes = Numbered(256 * 1024);
    courier->Give(bytes);
    bool idle = true;
    int failure = 0;
    size_t written = 0;
    for (int i = 0; i < 6000 && written < 60000; ++i) {
        written += courier->TakeWritten(idle, failure);
        if (written < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(written, 60000u) << "the pipe was not filled";
    EXPECT_FALSE(idle);
    // Stopped: what it wrote is what the pipe holds, the bytes as given.
    EXPECT_TRUE(courier->Stop());
    written += courier->TakeWritten(idle, failure);
    EXPECT_TRUE(idle);
    EXPECT_EQ(failure, 0);
    const std::string taken = Drain(ends[0]);
    EXPECT_EQ(taken.size(), written);
    EXPECT_EQ(taken, bytes.substr(0, written));
    // It takes the rest once asked again, while the pipe is read.
    courier->Give(bytes.substr(written));
    std::string rest;
    EXPECT_EQ(WaitUntilIdle(*courier, ends[0], rest, failure), bytes.size() - written);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(taken + rest, bytes);
    // A pipe without a reader fails its write (its SIGPIPE never reaches the process), and is told.
    close(ends[0]);
    courier->Give("after the reader\n");
    std::string none;
    const int reader = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(WaitUntilIdle(*courier, reader, none, failure), 0u);
    close(reader);
    EXPECT_EQ(failure, EPIPE);
    Shell::OutputCourier::End(courier);
    close(ends[1]);
}

// The threads of this process.
size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += !entry.path().empty();
    return count;
}

// A courier whose write waits when it is ended stops it and frees itself: no thread is left running.
TEST(OutputCourierTest, ACourierEndedWhileItsWriteWaitsStopsIt) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const size_t threads = ThreadCount();
    Shell::OutputCourier* courier = Shell::OutputCourier::Start(ends[1]);
    ASSERT_NE(courier, nullptr);
    courier->Give(std::string(1 << 20, 'x'));
    bool idle = true;
    int failure = 0;
    for (int i = 0; i < 6000 && courier->TakeWritten(idle, failure) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(idle) << "the write did not wait";
    Shell::OutputCourier::End(courier);
    EXPECT_EQ(ThreadCount(), threads);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
