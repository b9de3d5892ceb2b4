#pragma once
// Runs one of the project's programs as a child process under the limits a user's shell sets (`ulimit -f`,
// `-v`, `-s`, `-n`): the limits are set in the child alone, between fork and exec, with every signal at its
// default disposition (so a write past the file-size limit raises SIGXFSZ, as it does for a user). Its
// standard output and error go to files, and the test waits for it to end (or does something to it first).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestSupport {

/// A limit to set in the child: a resource of setrlimit and its soft value.
struct ProcessLimit {
    int resource;
    rlim_t value;
};

/// How the program ended: its exit status, or 128 + the signal that ended it; what it printed.
struct LimitedRun {
    int status = -1;
    std::string out;
    std::string err;
};

/// True when the tests (and the programs they run) are built with AddressSanitizer, which reserves far
/// more address space than any `ulimit -v` a test could set.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

/// The UBSAN_OPTIONS entry ("UBSAN_OPTIONS=...") for a program run short of descriptors, its suppressions
/// written to suppressionsPath. The sanitizers' check of an object's type opens a pipe to read the object's
/// memory: without a descriptor to spare it takes every object for a bad one ("invalid vptr"), so that
/// check is left out of such runs.
inline std::string UBSanWithoutTypeChecks(const std::string& suppressionsPath) {
    std::ofstream(suppressionsPath, std::ios::binary | std::ios::trunc) << "vptr:*\n";
    const char* options = std::getenv("UBSAN_OPTIONS");
    return std::string("UBSAN_OPTIONS=") + (options ? options : "") + ":suppressions=" + suppressionsPath;
}

/// Starts args[0] with args under limits, its output into outputPrefix + ".out" and ".err", without waiting
/// for it: its process id, or -1 when it cannot start. FinishLimited waits for it.
inline pid_t StartLimited(const std::vector<std::string>& args, const std::vector<ProcessLimit>& limits,
                          const std::string& outputPrefix) {
    const std::string outPath = outputPrefix + ".out", errPath = outputPrefix + ".err";
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The environment is the test's, made before the fork.
    const bool fewDescriptors = std::any_of(limits.begin(), limits.end(),
                                            [](const ProcessLimit& limit) { return limit.resource == RLIMIT_NOFILE; });
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!fewDescriptors || std::strncmp(*entry, "UBSAN_OPTIONS=", 14) != 0) environment.emplace_back(*entry);
    if (fewDescriptors) environment.push_back(UBSanWithoutTypeChecks(outputPrefix + ".ubsan.supp"));
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : {SIGXFSZ, SIGPIPE, SIGSEGV, SIGBUS, SIGABRT, SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        for (const ProcessLimit& limit : limits) {
            // A limit of descriptors (ulimit -n) is what a program started from a shell has: the three
            // standard streams, none of the test's own.
            if (limit.resource == RLIMIT_NOFILE) close_range(3, ~0u, 0);
            rlimit value{};
            if (getrlimit(limit.resource, &value) != 0) _exit(126);
            value.rlim_cur = limit.value;
            if (value.rlim_max != RLIM_INFINITY && value.rlim_max < limit.value) value.rlim_cur = value.rlim_max;
            if (setrlimit(limit.resource, &value) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

/// How a program that StartLimited started (with the same outputPrefix) ended, given the status that waitpid
/// gave.
inline LimitedRun EndedLimited(int status, const std::string& outputPrefix) {
    LimitedRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    run.out = text(outputPrefix + ".out");
    run.err = text(outputPrefix + ".err");
    return run;
}

/// Waits for a program that StartLimited started (with the same outputPrefix) to end, and tells how.
inline LimitedRun FinishLimited(pid_t child, const std::string& outputPrefix) {
    if (child < 0) return LimitedRun();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return EndedLimited(status, outputPrefix);
}

/// Runs args[0] with args under limits, its output into outputPrefix + ".out" and ".err", and waits for it.
inline LimitedRun RunLimited(const std::vector<std::string>& args, const std::vector<ProcessLimit>& limits,
                             const std::string& outputPrefix) {
    return FinishLimited(StartLimited(args, limits, outputPrefix), outputPrefix);
}

/// The usage and the version are all that --help and --version are for: an output that does not take them
/// (a full disk, /dev/full) fails program's run with one line, "<name>: cannot write the usage: ..."; an
/// output that does takes them, with nothing on the standard error. A file that takes only a part of the
/// usage (a file-size limit of 512 bytes) keeps none of it.
inline void ExpectUsageAndVersionNeedTheirOutput(const std::string& program, const std::string& name,
                                                 const std::string& outputPrefix) {
    const struct {
        const char* option;
        const char* what;
    } cases[] = {{"--help", "the usage"}, {"--version", "the version"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const LimitedRun full =
            RunLimited({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", program, c.option}, {}, outputPrefix + "full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, name + ": cannot write " + c.what + ": No space left on device\n");
        const LimitedRun written = RunLimited({program, c.option}, {}, outputPrefix + "out");
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(written.err, "");
        EXPECT_NE(written.out, "");
        if (written.out.size() <= 512) continue;
        const LimitedRun limited = RunLimited({program, c.option}, {{RLIMIT_FSIZE, 512}}, outputPrefix + "limited");
        EXPECT_EQ(limited.status, 1);
        EXPECT_EQ(limited.err, name + ": cannot write " + c.what + ": File too large\n");
        EXPECT_EQ(limited.out, "") << "a part of it stayed";
    }
}

}  // namespace TestSupport
