#pragma once
// The console: the player's lines on the standard output and error, written so that they never hold a frame or a
// stop, whatever the output is and whoever owns it, and never in pieces. Lines that an output does not take at once
// (a terminal that draws slower than a burst of lines) wait in memory, up to 128 KiB of lines for each stream, and
// a line longer than that on its own (up to 8 MiB of such lines), and go out as it takes them. When nobody reads an
// output (a pipe or FIFO that is full, a paused pager or terminal) and its lines in waiting are full too, a new
// line is left out; the standard output's are counted, and once all that waited is out, one line says how many were
// left out. A line written in part is finished before anything else goes to that output (the two streams are one
// output when both are the same pipe, terminal or socket). The player's own lines on the standard error (why a run
// cannot start or failed, a file it cannot write) are never left out. At the end of a run the console goes on
// writing while the outputs take its lines, and one line on the standard error tells the lines left out and never
// told. What an output that is not read then holds back (the rest of a line it took in part, since a terminal
// cannot tell how much room it has, the player's own lines, and that line when it shares the output) goes to a
// finisher, a `cat` of its own that writes it once the output is read again, after the player has ended (as the
// first process of a PID namespace, before: see AwaitFinishers). The log file keeps every line but the printed
// ones. A regular file takes its lines as they come, each whole or, on a full disk, nothing of it. Any thread.

#include <string>

namespace Shell {
namespace ConsoleOutput {

/// Writes one line (the newline is added) without waiting for the output, or leaves it waiting. False when
/// it was left out (also when no memory could be had for it: no function of the console throws).
bool WriteLine(const char* text);
bool WriteLine(const std::string& text);
/// WriteLine for a line of a script's `print` (the engine's print output during a run): the script's lines
/// and the player's own go out in the order they were made.
void WritePrintedLine(const char* line);
/// printf-style WriteLine.
bool WriteLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Writes what waits, as far as the outputs take it now (once a tick).
void Flush();
/// The run's frames are over: the lines that say how it ended (the reason it failed, the summary) get 64 KiB
/// more of room, so that an output's lines in waiting do not leave them out.
void MakeRoomForTheLastLines();
/// At the end of a run: goes on writing what waits while the outputs take it, and stops once they have taken
/// nothing for 2 s, at once when they fail, or 2 s after a stop (stopAsked answers true; may be null).
/// What is still waiting then is left out, and the lines left out and not told yet are said in one line on
/// the standard error, written the same way. The rest of a line in part, the player's own lines on the
/// standard error and that line, when their output does not take them, go to a finisher. The console then
/// starts afresh.
void Finish(bool (*stopAsked)());
/// Before the process ends: the first process of a PID namespace (a container's) takes every other process
/// of the namespace along when it ends, its finishers included, so it waits until they have ended (their
/// output took the bytes, was closed or lost its reader), or until stopAsked (may be null) answers true.
/// Any other process returns at once: its finishers outlive it.
void AwaitFinishers(bool (*stopAsked)());

/// Writes one of the player's own lines (the newline is added) on the standard error without waiting for
/// it: why a run cannot start or failed, a file that cannot be written. It is never left out: it waits for
/// the output, and what the output has not taken by the end of the run goes to a finisher.
void WriteErrorLine(const char* text);
/// printf-style WriteErrorLine.
void WriteErrorLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Writes an error line of the log (a quiet run's, which may come every frame) on the standard error
/// without waiting for it, or leaves it waiting; it is left out, uncounted, when the output's lines in
/// waiting are full. False when it was left out.
bool WriteLoggedErrorLine(const char* text);
/// The stop watchdog's line before it ends the process: it goes after a line in part of its output and waits
/// for the output a second at most; what the outputs have not taken then goes to finishers, as at the end of
/// a run. Whatever the other threads hold: after a second without the console's lock, it is written straight
/// to the standard error (what that does not take, to a finisher).
void WriteLastErrorLine(const char* text);

}  // namespace ConsoleOutput
}  // namespace Shell
