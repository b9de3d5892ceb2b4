#pragma once
// Counts the OpenGL ES calls made through the driver's entry-point table while it is started: every call,
// and the draws (glDrawElements and glDrawArrays) among them. Built into the benchmarks only.

#include <cstdint>

namespace Bench {

class GLCallCounter {
public:
    GLCallCounter() = default;
    ~GLCallCounter() { Stop(); }
    GLCallCounter(const GLCallCounter&) = delete;
    GLCallCounter& operator=(const GLCallCounter&) = delete;

    /// Zeroes the counts and puts the counting table in front of the library's entry points.
    void Start();
    /// Gives the driver the library's entry points back; the counts stay.
    void Stop();

    uint64_t Calls() const;
    uint64_t Draws() const;
    /// Calls per draw (0 without a draw).
    double CallsPerDraw() const;
};

}  // namespace Bench
