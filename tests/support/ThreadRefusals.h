#pragma once
// The system refusing thread starts (EAGAIN, as when there is no room for a thread's stack): in this process for
// a scope (ThreadsRefused), or one start of a program a test runs, or that start and every later one (the
// library of ThreadRefusals.c, preloaded after a sanitizer's runtime when the tests have one). A run without a
// refusal counts the starts, so that a test can refuse each in turn.

#include "support/EnvironmentVariable.h"
#include "support/FileFaults.h"
#include "support/LimitedProgram.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace TestSupport {

/// While one lives, the system refuses every thread that this process starts without a stack size of its own
/// (pthread_create answers EAGAIN, as it does when the address space has no room for the thread's stack): the
/// threads' default stack is made far larger than any address space.
class ThreadsRefused {
public:
    ThreadsRefused() {
        m_saved = pthread_getattr_default_np(&m_previous) == 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadsRefused() {
        if (!m_saved) return;
        pthread_setattr_default_np(&m_previous);
        pthread_attr_destroy(&m_previous);
    }
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

private:
    pthread_attr_t m_previous;
    bool m_saved = false;
};

/// Runs args with the system refusing its thread start refused (0: none) and, with later, every later one;
/// counts, when given, names the file that gets the count of starts asked for at the program's end.
inline LimitedRun RunWithThreadRefusal(const std::vector<std::string>& args, uint32_t refused, bool later,
                                       const std::string& outputPrefix, const std::string& counts = "") {
    const std::string start = std::to_string(refused);
    const std::string preload = PreloadAfterSanitizer(PLAYER_THREAD_REFUSALS);
    const EnvironmentVariable library("LD_PRELOAD", preload.c_str());
    const EnvironmentVariable which("ORU_THREAD_REFUSE", start.c_str());
    const EnvironmentVariable after("ORU_THREAD_LATER", later ? "1" : nullptr);
    const EnvironmentVariable countsFile("ORU_THREAD_COUNTS", counts.empty() ? nullptr : counts.c_str());
    const std::string name = args.empty() ? std::string() : args[0].substr(args[0].rfind('/') + 1);
    const EnvironmentVariable program("ORU_THREAD_PROGRAM", name.c_str());
    return RunLimited(args, {}, outputPrefix);
}

/// The thread starts that a run of args without a refusal asks for (0 when it did not say); its outcome in run.
inline uint32_t CountThreadStarts(const std::vector<std::string>& args, const std::string& outputPrefix,
                                  LimitedRun& run) {
    const std::string counts = outputPrefix + ".threads";
    run = RunWithThreadRefusal(args, 0, false, outputPrefix, counts);
    uint32_t starts = 0;
    std::ifstream(counts) >> starts;
    return starts;
}

}  // namespace TestSupport
