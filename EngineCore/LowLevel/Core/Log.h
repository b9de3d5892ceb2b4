#pragma once
// The engine's one diagnostic channel: error, message and warning lines, each with a category number.
// A line goes first to the host's callback of its level (the bare text), then, when a log file is set,
// into that file with a local-time stamp, written whole at once. With neither set a call costs nothing more.
// The log never opens or closes the file; its owner does, and sets the file back to null before closing.
// Settings are read atomically, so main and worker threads may log at any time.
//
// The file is bounded: once its lines would take more than the cap, a last line says that it was cut
// there and at which byte, and later lines reach the callbacks only. A file that refuses a line (a full
// disk) keeps no part of it, so it ends on a whole line; that is told to the host once, through FileReport
// under the file's path, with the bytes the file holds, and later lines reach the callbacks only.
//
// Repeats are bounded too: an error or warning line identical to an earlier one (same level, category and
// text) is written at most kRepeatsShown times in a window of a second; the rest of that window's copies
// are only counted, and one line of the same level and category, "Repeated N more times, not shown: "
// followed by the text, tells the count once the window is over (with the next line of any kind, or when
// an output is set). This holds for the callbacks and the file alike. Message lines are written as they
// come: they report what a game or the player does, not what went wrong, and a game may mean to repeat
// them.
//
// Lines that carry a number which changes from line to line (a length, a user id) are never identical, so
// the numbered forms count them by their kind instead (level, category and format, whatever the numbers):
// the first line of a kind in a window of a second is written, the rest of that window's lines of the kind
// are only counted, and one line in the kind's own words tells the count once the window is over, as the
// repeats' count is told. These are the lines that a peer or a game can make the player write without end.

#include <cstdint>
#include <cstdio>

namespace EngineCore {
namespace Log {

/// Receives (category, text) of every line of one level; the text is not kept past the call.
using Callback = void (*)(int category, const char* text);

/// Size of the buffer of the formatted forms, its NUL included; longer output is cut to fit.
constexpr uint32_t kFormatBufferSize = 2048;

/// One error line: "[MM/DD hh:mm:ss] !!! text".
void Error(int category, const char* text);
/// One message line: "[MM/DD hh:mm:ss] ... text".
void Message(int category, const char* text);
/// One warning line: "[MM/DD hh:mm:ss] XXX text".
void Warning(int category, const char* text);

/// The same, with the text formatted printf-style first.
void ErrorF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void MessageF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WarningF(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// A line of a kind that a peer can repeat with ever-new numbers: see the numbered lines above. countFormat
/// holds one %u, the count of the kind's lines not shown; both formats must live as long as the process
/// (literals), since a count may be told after the call.
void NumberedErrorF(int category, const char* countFormat, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void NumberedMessageF(int category, const char* countFormat, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/// Most bytes written into one log file by default: 64 MiB.
constexpr uint64_t kDefaultFileCap = 64ull << 20;

/// Sets the log file, which is taken to be empty (its byte count starts from 0); null stops file output.
/// path names the file in the report of a failed write. The counts of repeated lines not told yet are
/// written first, to the outputs set until now.
void SetFile(std::FILE* file, const char* path = nullptr);
/// Sets the cap of the log file's size in bytes, closing line included (at least 1024).
void SetFileCap(uint64_t bytes);
/// Identical error or warning lines written in one second; later copies in that second are counted.
constexpr uint32_t kRepeatsShown = 3;
/// Numbered lines of one kind written in one second; later ones in that second are counted.
constexpr uint32_t kNumberedLinesShown = 1;
/// Writes now the count of every repeated line not told yet (SetFile does it first as well).
void WriteRepeatCounts();
/// Forgets the repeated lines seen so far, with their counts untold, so that the next line of every kind
/// is written again (for tests that count lines from a clean start).
void ForgetRepeats();

/// Set the callback of one level; null removes it. The error and warning forms write the counts of
/// repeated lines not told yet first, to the outputs set until now.
void SetErrorCallback(Callback callback);
void SetMessageCallback(Callback callback);
void SetWarningCallback(Callback callback);

/// Names a category (0 to 255) unless it already has a name: the first registration wins.
void RegisterCategory(uint32_t number, const char* name);
/// Empties the category table, then names category 0 "None".
void ResetCategories();
/// Empties the category table.
void ClearCategories();
/// The name of a category, null when it has none (or the number is above 255).
const char* GetCategoryName(uint32_t number);

}  // namespace Log
}  // namespace EngineCore
