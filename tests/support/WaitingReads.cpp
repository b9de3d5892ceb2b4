/*
 * Finds blocked reads through /proc by collecting the descriptors open on a path, then matching
 * them against the system call each thread is in.
 */
#include "WaitingReads.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace TestSupport {

bool SomeThreadWaitsInARead(pid_t pid, const std::string& path, int except) {
    const std::string process = "/proc/" + (pid ? std::to_string(pid) : std::string("self"));
    std::error_code error;
    std::set<long> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
        std::error_code linkError;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
        const long fd = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        // The link text is compared as it stands, so path must be spelled as the kernel reports
        // it. A descriptor closed meanwhile fails to resolve and is skipped.
        if (!linkError && target == path && fd != except) descriptors.insert(fd);
    }
    if (descriptors.empty()) return false;
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
        // "NUMBER ARG1 ..." with the arguments in hexadecimal, while the thread is in a system call.
        std::ifstream call(task.path() / "syscall");
        long number = -1;
        std::string first;
        // A thread that is not in a system call shows the word running, which fails to parse as a
        // number.
        if (!(call >> number >> first) || number != SYS_read) continue;
        // The first argument of read is the descriptor, in hexadecimal: 0x1a is descriptor 26.
        if (descriptors.count(std::strtol(first.c_str(), nullptr, 16))) return true;
    }
    return false;
}

int BytesUnread(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

}  // namespace TestSupport
