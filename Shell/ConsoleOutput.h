#pragma once
// The console: the player's lines on the standard output, written so that they never hold a frame or a
// stop. Lines that the output does not take at once (a terminal that draws slower than a burst of lines)
// wait in memory, up to 128 KiB, and go out as it takes them. When nobody reads the output (a pipe or FIFO
// that is full, a paused pager or terminal) and that is full too, a new line is left out and counted; once
// all that waited is out, one line says how many were left out, and at the end of the run one line on the
// standard error says so for those never told (what still waits then counts as left out). The log file
// keeps every line. A regular file takes its lines as they come. Lines for the standard error never wait
// either. Any thread.

#include <cstdint>
#include <string>

namespace Shell {
namespace ConsoleOutput {

/// Writes one line (the newline is added) without waiting for the output, or leaves it waiting. False when
/// it was left out.
bool WriteLine(const std::string& text);
/// WriteLine for a line of a script's `print` (the engine's print output during a run): the script's lines
/// and the player's own go out in the order they were made.
void WritePrintedLine(const char* line);
/// printf-style WriteLine.
bool WriteLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Writes what waits, as far as the output takes it now (once a tick).
void Flush();
/// At the end of a run: what still waits is left out, and the lines left out and not told yet are said in
/// one line on the standard error (written without waiting either). The count starts again.
void Finish();
/// The lines left out since the last Finish.
uint64_t LeftOutCount();

/// Writes one line (the newline is added) on the standard error without waiting for it: what the standard
/// error does not take at once (a pipe that nobody reads) is left out, and the answer is false. Takes no
/// lock, so that the stop watchdog may call it whatever the other threads do.
bool WriteErrorLine(const char* text);
/// printf-style WriteErrorLine.
bool WriteErrorLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ConsoleOutput
}  // namespace Shell
