// Keyed lookups: StringHashTable and IntegerHashTable finding each of 10,000 present keys, against
// std::lower_bound over a sorted std::vector of the same keys.

#include "BenchPairs.h"

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Also the loop bound in Names() and the hit count both string benchmarks demand, so changing it
// means renaming the "10000_keys" pairs.
constexpr size_t kKeyCount = 10000;

void Fail(const char* what) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
}

// Resource-like names of several lengths, unique, in a shuffled order.
std::vector<std::string> Names() {
    static const char* const folders[] = {"Models/", "Scenes/Level", "Textures/ui_", "Sounds/fx", "AI/"};
    // A fixed seed gives the same names on each call, so StringKeys and IntegerKeys start from the
    // same list although each builds its own.
    std::mt19937 random(7);
    std::set<std::string> seen;
    std::vector<std::string> names;
    // Counts accepted names, not draws: a repeated name fails the insert and is drawn again. Five
    // folders times 1,000,000 numbers leave far more names than the 10,000 needed, so the loop
    // ends.
    while (names.size() < kKeyCount) {
        const std::string name = std::string(folders[random() % 5]) + "item_" + std::to_string(random() % 1000000);
        if (seen.insert(name).second) names.push_back(name);
    }
    return names;
}

struct StringKeys {
    std::vector<std::string> names = Names();
    StringHashTable<uint32_t> table;
    std::vector<String> probes;  // the engine's keys, in the shuffled order
    std::vector<std::string> sorted;
    StringKeys() {
        for (size_t i = 0; i < names.size(); ++i) {
            probes.emplace_back(names[i].c_str());
            // The stored value is the key's position in names. The names are unique, so a refused
            // Add is an error here, unlike in IntegerKeys.
            if (!table.Add(probes.back(), uint32_t(i))) Fail("string table");
        }
        sorted = names;
        std::sort(sorted.begin(), sorted.end());
    }
};

StringKeys& Strings() {
    // Built on the first call and shared by both string benchmarks, which call this before their
    // timed loop so that set-up isn't measured.
    static StringKeys keys;
    return keys;
}

void EngineStrings(benchmark::State& state) {
    StringKeys& keys = Strings();
    for (auto _ : state) {
        uint32_t found = 0;
        for (const String& probe : keys.probes) {
            uint32_t index = 0;
            // The result adds 1 for a hit and 0 for a miss; index goes to DoNotOptimize so that
            // the compiler can't drop the lookup.
            found += keys.table.SearchIndex(probe, index);
            benchmark::DoNotOptimize(index);
        }
        if (found != kKeyCount) Fail("string lookup");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeyCount);
}

void BaselineStrings(benchmark::State& state) {
    StringKeys& keys = Strings();
    for (auto _ : state) {
        uint32_t found = 0;
        for (const std::string& probe : keys.names) {
            const auto at = std::lower_bound(keys.sorted.begin(), keys.sorted.end(), probe);
            // lower_bound gives the first element not less than the probe, which may be the end or
            // a larger key, so the end test must come before the dereference.
            found += at != keys.sorted.end() && *at == probe;
            benchmark::DoNotOptimize(at);
        }
        if (found != kKeyCount) Fail("string lower_bound");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKeyCount);
}

struct IntegerKeys {
    std::vector<uint32_t> ids;
    IntegerHashTable<uint32_t> table;
    std::vector<uint32_t> sorted;
    IntegerKeys() {
        for (const std::string& name : Names()) {
            const uint32_t id = CRC32::Compute(name.c_str());
            // ids.size() is read before the push, so the value is the id's own position in ids.
            // Different names can share a CRC32; an id that Add refuses is left out, and ids may
            // then hold fewer than kKeyCount entries. The integer benchmarks therefore check and
            // report against ids.size().
            if (table.Add(id, uint32_t(ids.size()))) ids.push_back(id);
        }
        sorted = ids;
        std::sort(sorted.begin(), sorted.end());
    }
};

IntegerKeys& Integers() {
    static IntegerKeys keys;
    return keys;
}

void EngineIntegers(benchmark::State& state) {
    IntegerKeys& keys = Integers();
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t id : keys.ids) {
            uint32_t index = 0;
            found += keys.table.SearchIndex(id, index);
            benchmark::DoNotOptimize(index);
        }
        if (found != keys.ids.size()) Fail("integer lookup");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * keys.ids.size());
}

void BaselineIntegers(benchmark::State& state) {
    IntegerKeys& keys = Integers();
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t id : keys.ids) {
            const auto at = std::lower_bound(keys.sorted.begin(), keys.sorted.end(), id);
            found += at != keys.sorted.end() && *at == id;
            benchmark::DoNotOptimize(at);
        }
        if (found != keys.ids.size()) Fail("integer lower_bound");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * keys.ids.size());
}

// The initialiser runs during static initialisation and passes just function pointers, so no table
// is built until a benchmark runs.
const bool registered = [] {
    Bench::AddPair("string_lookup_10000_keys", 1.1, false, EngineStrings, BaselineStrings);
    Bench::AddPair("integer_lookup_10000_keys", 1.1, false, EngineIntegers, BaselineIntegers);
    return true;
}();

}  // namespace
