#pragma once
// The standard streams of a program started with some of them closed (`prog >&-`, `prog <&- >&-`): the
// first files the program opens would take descriptors 0-2, and its console lines would go into them.
// Stateless.

namespace EngineCore {
namespace StandardStreams {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed (for reading on 0, for writing on
/// 1 and 2). Call it first thing in main, before anything opens a file. False when one stays closed.
bool OpenClosedOnes();

}  // namespace StandardStreams
}  // namespace EngineCore
