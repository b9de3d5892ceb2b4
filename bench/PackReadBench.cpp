// Pack entry reads: File::OpenForRead of a compressed entry of a pack (read, unscrambled, checked and
// expanded), against zlib's uncompress of the same compressed bytes into a buffer that is already there.

#include "BenchPairs.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "tools/PackWriter/PackWriter.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

constexpr uint32_t kSmall = 64 * 1024;
constexpr uint32_t kLarge = 1024 * 1024;

void Fail(const char* what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

// Text-like content (words and numbers drawn by a fixed generator) that zlib shrinks about fourfold.
std::vector<uint8_t> Content(uint32_t size) {
    static const char* const words[] = {"vertex", "normal", "texture", "object", "scene", "model", "sound",
                                        "light", "camera", "state", "handler", "value", "frame", "table"};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    uint32_t seed = 12345;
    while (bytes.size() < size) {
        // Unsigned arithmetic wraps at 32 bits, so each call yields the same bytes for a given
        // size. The pack entry and the baseline's compressed copy rely on that to hold equal
        // content.
        seed = seed * 1664525u + 1013904223u;
        // The 14 must match the number of entries in words.
        const std::string word = words[(seed >> 16) % 14];
        const std::string number = std::to_string((seed >> 8) % 1000);
        // The low three bits of seed pass through all eight values in turn (from 12345: 4, 3, 6,
        // 5, 0, ...), so a line ends after the fifth word and then after each eighth. The size
        // test cuts the last word short, giving exactly size bytes.
        for (char c : word + " " + number + ((seed & 7) ? " " : "\n"))
            if (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

// Used for both writing and reading, so the names agree: 65536 gives "Bench/entry65536.bin".
std::string EntryName(uint32_t size) { return "Bench/entry" + std::to_string(size) + ".bin"; }

// The pack, written once into the kernel's base folder and registered with the FileManager.
void MakePack() {
    static bool made = false;
    // Both engine benchmarks call this, and the pack must be registered once. A failed step exits
    // the process, so made never stands for a half-built pack.
    if (made) return;
    const std::string& base = Bench::Engine();
    PackTools::PackWriter writer;
    for (uint32_t size : {kSmall, kLarge}) writer.AddEntry(EntryName(size), Content(size));
    const std::string path = base + "Bench.kvk";
    if (!writer.WriteToFile(path)) Fail("pack");
    PakFile* pack = nullptr;
    if (!Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None)) Fail("pack allocation");
    if (!pack->Open(String(path.c_str()), 0, nullptr, String(), 0)) Fail("pack open");
    Kernel::GetInstance()->GetFileManager()->AddPakFile(pack);
    pack->SetDirectoryEnabled(true);
    made = true;
}

void EngineRead(benchmark::State& state, uint32_t size) {
    MakePack();
    const std::string name = EntryName(size);
    File file;
    for (auto _ : state) {
        // One File serves all iterations, so Close is part of the timed work and each pass opens
        // the entry afresh.
        if (!file.OpenForRead(name.c_str(), true, nullptr, false) || file.GetBuffer().GetDataSize() != size)
            Fail("entry read");
        benchmark::DoNotOptimize(file.GetBuffer().GetData());
        file.Close();
    }
    // Counts expanded bytes, as BaselineRead does, so the two throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The entry's bytes compressed as the pack writer compresses them.
struct Compressed {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> out;
    explicit Compressed(uint32_t size) {
        const std::vector<uint8_t> content = Content(size);
        // compressBound gives the worst-case size. compress2 replaces length with the size really
        // used, and the second resize trims the buffer to it.
        uLongf length = compressBound(size);
        bytes.resize(length);
        if (compress2(bytes.data(), &length, content.data(), size, 9) != Z_OK) Fail("compress");
        bytes.resize(length);
        // The spare byte lets a result one byte too long show up as a wrong length in
        // BaselineRead.
        out.resize(size + 1);
    }
};

void BaselineRead(benchmark::State& state, Compressed& compressed, uint32_t size) {
    for (auto _ : state) {
        // uncompress takes the capacity in length and overwrites it with the output size, so it
        // must be set again on each pass.
        uLongf length = compressed.out.size();
        if (uncompress(compressed.out.data(), &length, compressed.bytes.data(), compressed.bytes.size()) != Z_OK ||
            length != size)
            Fail("uncompress");
        benchmark::DoNotOptimize(compressed.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void EngineSmall(benchmark::State& state) { EngineRead(state, kSmall); }
void EngineLarge(benchmark::State& state) { EngineRead(state, kLarge); }
void BaselineSmall(benchmark::State& state) {
    // Static because the benchmark library may call this function several times while it settles
    // the iteration count; the level 9 compression then happens once, outside the timed loop.
    static Compressed compressed(kSmall);
    BaselineRead(state, compressed, kSmall);
}
void BaselineLarge(benchmark::State& state) {
    static Compressed compressed(kLarge);
    BaselineRead(state, compressed, kLarge);
}

const bool registered = [] {
    // Throughput at least 0.9 of the baseline: time at most 1 / 0.9 of it.
    Bench::AddPair("pack_read_64KiB", 1.0 / 0.9, true, EngineSmall, BaselineSmall);
    Bench::AddPair("pack_read_1MiB", 1.0 / 0.9, true, EngineLarge, BaselineLarge);
    return true;
}();

}  // namespace
