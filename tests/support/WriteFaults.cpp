/*
 * Makes writes fail through the kernel itself, by folder permissions or the process's file size
 * limit, with the constructor setting up one kind of fault and the destructor undoing the same
 * kind.
 */
#include "WriteFaults.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

bool SetImmutable(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

const char* WriteFault::Name(Kind kind) {
    switch (kind) {
    case kReadOnlyFolder: return "a read-only folder";
    case kDiskFull: return "a full disk";
    case kFailHalfway: return "a write failing halfway";
    }
    return "";
}

WriteFault::WriteFault(Kind kind, const std::string& folder, size_t halfwayBytes) : m_kind(kind), m_folder(folder) {
    if (kind == kReadOnlyFolder) {
        m_active = chmod(folder.c_str(), 0555) == 0;
        if (m_active && geteuid() == 0) m_active = m_immutable = SetImmutable(folder, true);
        return;
    }
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_limit);
    rlimit limit = m_limit;
    // Only the soft limit is lowered: the hard one stays, so the destructor can raise it again
    // without privilege.
    limit.rlim_cur = kind == kDiskFull ? 0 : static_cast<rlim_t>(halfwayBytes);
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

WriteFault::~WriteFault() {
    if (m_kind == kReadOnlyFolder) {
        // Goes first, since the mode of an immutable folder cannot be changed.
        if (m_immutable) SetImmutable(m_folder, false);
        chmod(m_folder.c_str(), 0755);
        return;
    }
    // The limit goes back before the handler, so no write meets the low limit with SIGXFSZ live.
    setrlimit(RLIMIT_FSIZE, &m_limit);
    std::signal(SIGXFSZ, m_previousHandler);
}

}  // namespace TestSupport
