#pragma once
// Whether a thread of a process waits in a read of a given file (a FIFO whose writer stopped, a device that
// stopped giving data): the state a test waits for before it asks the process to stop what reads it. Read
// from /proc (the process's descriptors, and each thread's system call in progress), so it works for the
// test's own process and for the programs it started.

#include <sys/types.h>

#include <string>

namespace TestSupport {

/// Whether a thread of process pid (0: this one) is in a read(2) of a descriptor open on path, other than
/// except (-1: none).
bool SomeThreadWaitsInARead(pid_t pid, const std::string& path, int except = -1);
/// Bytes written into the pipe or FIFO that fd is open on and read by nobody yet (-1 when it cannot be told).
int BytesUnread(int fd);

}  // namespace TestSupport
