// The project's programs that write files (oru-build, oru-pack, demo-scene-files), each against a second run
// writing the same output at the same time and against its input changing while it runs. Every file a tool
// reads or writes is a row. The run is stopped on the way (the fault library's pause, tests/support/
// FileFaults.c): for an output, at each step of writing it (its new file made, written, whole, taking its
// place), while a second run goes on to its end or to the same step of its own; for an input, at each of its
// calls on the file in turn, while the input changes (its bytes, or its kind: a FIFO, a folder or a link loop
// put in its place). Then both go on to their ends, whichever waits for the other. Afterwards each run has either put its own whole result in place and said so, or failed with
// one line, status 1; never a run that says it wrote its output while the output is another run's or cut.

#include "support/EnvironmentVariable.h"
#include "support/FileFaults.h"
#include "support/FileTesting.h"
#include "support/HeapRefusals.h"
#include "support/LimitedProgram.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TestSupport::FileFault;
using TestSupport::LimitedRun;
using TestSupport::PausedProgram;

const std::string kBuilder = std::string(PLAYER_BINARY_DIR) + "/tools/oru-build";
const std::string kPacker = std::string(PLAYER_BINARY_DIR) + "/tools/oru-pack";
const std::string kSceneFiles = std::string(PLAYER_BINARY_DIR) + "/tools/demo-scene-files";

// Most of a run of these programs under AddressSanitizer is its start and its search for leaks at its end:
// the runs of a test that holds this, of the paths that the tools' own tests run with that search, go
// without it.
class WithoutLeakSearch {
public:
    WithoutLeakSearch()
        : m_options(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") + std::string(":detect_leaks=0") : ""),
          m_set("ASAN_OPTIONS", m_options.empty() ? nullptr : m_options.c_str()) {}

private:
    std::string m_options;
    TestSupport::EnvironmentVariable m_set;
};

// Where a run stops, and where the second run does meanwhile (FileFault() for none: it goes on to its end).
struct Moment {
    FileFault first, second;
};

// A step of writing a file, by the calls on it and its new file: its new file made ("write 1": about to be
// written), whole ("fsync"), taking its place ("rename").
FileFault At(const char* call, long nth) { return FileFault{call, nth, false, "pause"}; }

// A tool's file against another thing at the same time. Every path is made inside the folder of one
// schedule (given as the argument), so that each starts from the same files.
struct Row {
    const char* name;
    std::function<void(const std::string& folder)> prepare;                // the files before the run
    std::function<std::vector<std::string>(const std::string& folder)> run;  // the run stopped on the way
    std::string watched;                                                   // the file, below the folder
    // A second run, stopped on the way at each of the moments (an output's steps) ...
    std::function<std::vector<std::string>(const std::string& folder)> second;
    std::vector<Moment> moments;
    // ... or a change of the input, made at each of the run's calls of these kinds on the file, in turn.
    std::function<void(const std::string& folder)> change;
    std::set<std::string> calls;
    // What the runs left: the first run's end, the second's (null without one).
    std::function<void(const std::string& folder, const LimitedRun& run, const LimitedRun* second)> check;
};

// The moments of a row whose input changes: each call of its kinds on its file in a run alone, counted.
std::vector<Moment> EachCall(const FileTesting::TempFolder& base, const Row& row) {
    const std::string counted = base / "counted/";
    fs::remove_all(counted);
    fs::create_directories(counted);
    row.prepare(counted);
    LimitedRun alone;
    const std::map<std::string, long> counts =
        TestSupport::CountFileCalls(row.run(counted), counted + row.watched, base / "count", alone);
    EXPECT_EQ(alone.status, 0) << alone.err;
    std::vector<Moment> moments;
    for (const auto& [call, count] : counts)
        for (long nth = 1; row.calls.count(call) && nth <= count; ++nth) moments.push_back({At(call.c_str(), nth), {}});
    EXPECT_FALSE(moments.empty()) << "no call on " << row.watched << " to stop at";
    return moments;
}

// Runs a row: for each moment, stops a run there, lets the second run go on to its own moment (or its end),
// or changes the input, and lets both go on to their ends.
void Walk(const FileTesting::TempFolder& base, const Row& row) {
    SCOPED_TRACE(row.name);
    for (const Moment& moment : row.second ? row.moments : EachCall(base, row)) {
        auto call = [](const FileFault& at) { return at.call + " " + std::to_string(at.nth); };
        SCOPED_TRACE("stopped before " + call(moment.first) + " on " + row.watched +
                     (!row.second                ? std::string()
                      : moment.second.nth == 0 ? ", the second run to its end"
                                               : ", the second run before " + call(moment.second)));
        const std::string folder = base / "run/";
        fs::remove_all(folder);
        fs::create_directories(folder);
        row.prepare(folder);
        PausedProgram first(row.run(folder), folder + row.watched, moment.first, base / "first");
        ASSERT_EQ(first.Advance(), PausedProgram::kStopped) << "the run never came to the call";
        std::unique_ptr<PausedProgram> second;
        if (row.second) {
            second = std::make_unique<PausedProgram>(row.second(folder), folder + row.watched, moment.second,
                                                     base / "second");
            second->Advance();
        } else {
            row.change(folder);
        }
        // Both go on until each has ended, whichever waits for the other.
        first.GoOn();
        while (first.Advance() != PausedProgram::kEnded || (second && second->Advance() != PausedProgram::kEnded)) {
            if (second && second->Advance() == PausedProgram::kStopped) second->GoOn();
        }
        const LimitedRun one = first.Finish();
        const LimitedRun two = second ? second->Finish() : LimitedRun();
        row.check(folder, one, second ? &two : nullptr);
    }
}

// A run and the outputs it may have put in place when it went well (a run whose input changed: as it was, or
// as it became).
struct Outcome {
    LimitedRun run;
    std::vector<const std::vector<uint8_t>*> outputs;
};

// Whether bytes are one of outputs.
bool OneOf(const std::vector<uint8_t>& bytes, const std::vector<const std::vector<uint8_t>*>& outputs) {
    for (const std::vector<uint8_t>* output : outputs)
        if (bytes == *output) return true;
    return false;
}

// What runs of a tool left in output: a run that went well said so in its report, and a run that failed said
// why in one line (after "<program>: "), status 1; output is what a run that went well put there (the last to
// put it in place), or the earlier output when none did.
void ExpectOneRunsOutput(const std::string& program, const std::vector<Outcome>& outcomes,
                         const std::vector<uint8_t>& output, const std::vector<uint8_t>& earlier,
                         const std::function<void(const LimitedRun&)>& report) {
    bool written = false, left = false;
    for (const Outcome& outcome : outcomes) {
        const LimitedRun& run = outcome.run;
        if (run.status == 0) {
            report(run);
            written = true;
            left = left || OneOf(output, outcome.outputs);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.err.rfind(program + ": ", 0), 0u) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    if (written) {
        EXPECT_TRUE(left) << "the output is that of no run that said it wrote it (" << output.size() << " bytes)";
    } else {
        EXPECT_TRUE(output == earlier) << "the earlier output was not kept";
    }
}

// The changes of kind another program may make to a file between a tool's walk of its folder and its opening
// of the file: a FIFO that nobody writes, an empty folder, a link that leads to itself.
struct KindChange {
    const char* name;
    std::function<void(const std::string& path)> make;
};
const KindChange kKindChanges[] = {
    {"a FIFO", [](const std::string& path) {
         fs::remove(path);
         EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
     }},
    {"a folder", [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
     }},
    {"a link loop", [](const std::string& path) {
         fs::remove(path);
         fs::create_symlink(fs::path(path).filename(), path);
     }},
};

// Runs a row whose file (row.watched) is made each other kind of file in turn (kKindChanges) at each of the
// run's stats and openings of it: expect checks what the run left, and a run that failed must say in one line
// that the file changed while it was packed, or (a link loop) that it cannot be read.
void WalkKindChanges(const FileTesting::TempFolder& base, const char* name,
                     const std::function<void(const std::string& folder)>& prepare,
                     const std::function<std::vector<std::string>(const std::string& folder)>& run,
                     const std::string& watched, const std::string& program,
                     const std::function<void(const std::string& folder, const LimitedRun& run)>& expect) {
    Row row{name, prepare, run, watched, nullptr, {}, nullptr, {"stat", "open"}, nullptr};
    for (const KindChange& kind : kKindChanges) {
        SCOPED_TRACE(kind.name);
        row.change = [&](const std::string& folder) { kind.make(folder + row.watched); };
        row.check = [&](const std::string& folder, const LimitedRun& run, const LimitedRun*) {
            expect(folder, run);
            const std::string path = folder + row.watched;
            if (run.status != 0) {
                EXPECT_TRUE(run.err == program + ": " + path + " changed while it was packed\n" ||
                            run.err == program + ": cannot read " + path + ": Too many levels of symbolic links\n")
                    << run.err;
            }
        };
        Walk(base, row);
    }
}

// --- oru-build ---------------------------------------------------------------------------------------------

// The script of the content that differs between the games built, in the content folder and in a schedule's.
const std::string kHitScript = "Resources/Scripts/Hero_Handler_onHit.lub";
const std::string kHit = "game/" + kHitScript;

std::vector<uint8_t> HitScript(const std::string& word) {
    return FileTesting::Bytes("function Hero.onHit ( )\n    log.message ( \"" + word + "\" )\nend\n");
}

// A game in folder/name: the model Hero, a sound file of a few blocks, the onHit script saying word.
void MakeGame(const std::string& folder, const std::string& name, const std::string& word) {
    const std::string content = folder + name + "/";
    FileTesting::WriteBytes(content + "Resources/Scripts/Hero_Handler_onInit.lub",
                            FileTesting::Bytes("function Hero.onInit ( )\nend\n"));
    FileTesting::WriteBytes(content + kHitScript, HitScript(word));
    FileTesting::WriteBytes(content + "Resources/Sounds/Noise.bin", FileTesting::Pattern(40000, 3));
}

// The pack that oru-build writes, run alone, of a content folder (both of its packs).
std::vector<uint8_t> BuiltPack(const FileTesting::TempFolder& base, const std::string& content) {
    const std::string out = base / "reference";
    fs::remove_all(out);
    const LimitedRun run = TestSupport::RunLimited({kBuilder, out, content}, {}, base / "reference");
    EXPECT_EQ(run.status, 0) << run.err;
    return FileTesting::ReadBytes(out + "/OruMain.kvk");
}

// What builds left in folder/out (ExpectOneRunsOutput): both packs one pack, and nothing else there.
void ExpectOneBuildsPacks(const std::string& folder, const std::vector<Outcome>& outcomes,
                          const std::vector<uint8_t>& earlier) {
    const std::string out = folder + "out";
    const std::vector<uint8_t> startup = FileTesting::ReadBytes(out + "/OruStartup.kvk");
    EXPECT_TRUE(startup == FileTesting::ReadBytes(out + "/OruMain.kvk")) << "the two packs differ";
    ExpectOneRunsOutput("oru-build", outcomes, startup, earlier, [&](const LimitedRun& run) {
        EXPECT_EQ(run.out, "oru-build: wrote " + out + "/OruStartup.kvk\noru-build: wrote " + out + "/OruMain.kvk\n");
        EXPECT_EQ(run.err, "");
    });
    EXPECT_EQ(FileTesting::Names(out), (std::set<std::string>{"OruMain.kvk", "OruStartup.kvk"}));
}

// --- oru-pack ------------------------------------------------------------------------------------------------

// The input folder of a pack, folder/in, with a game file saying word and a file of a few blocks.
void MakePackInput(const std::string& folder, const std::string& word) {
    FileTesting::WriteBytes(folder + "in/Games/A.gam", FileTesting::Bytes("game " + word));
    FileTesting::WriteBytes(folder + "in/Sounds/Noise.bin", FileTesting::Pattern(40000, 5));
}

// The pack that oru-pack writes, run alone, of an input folder.
std::vector<uint8_t> WrittenPack(const FileTesting::TempFolder& base, const std::string& input) {
    const LimitedRun run = TestSupport::RunLimited({kPacker, "-o", base / "reference.kvk", input}, {}, base / "reference");
    EXPECT_EQ(run.status, 0) << run.err;
    return FileTesting::ReadBytes(base / "reference.kvk");
}

// What oru-pack runs left at folder/out.kvk (ExpectOneRunsOutput), and nothing else beside it.
void ExpectOneRunsPack(const std::string& folder, const std::vector<Outcome>& outcomes,
                       const std::vector<uint8_t>& earlier) {
    const std::string out = folder + "out.kvk";
    ExpectOneRunsOutput("oru-pack", outcomes, FileTesting::ReadBytes(out), earlier, [&](const LimitedRun& run) {
        EXPECT_EQ(run.out.rfind("wrote " + out + " (", 0), 0u) << run.out;
        EXPECT_EQ(FileTesting::Lines(run.out).size(), 1u) << run.out;
        EXPECT_EQ(run.err, "");
    });
    std::set<std::string> names = FileTesting::Names(folder);
    names.erase("in");
    names.erase("other");
    EXPECT_EQ(names, std::set<std::string>{"out.kvk"});
}

}  // namespace

// oru-build: its packs and the new files it writes them through against a second build into the same folder;
// the folder made by both; each kind of content file changed while it builds: a script saved with an error,
// a content file changed, a script and a scene made, a script removed. Both builds go well
// (each puts both its packs in place, and the folder holds one build's two packs), and a build whose input
// changed packs the content as it was before or after the change, or fails in one line: never a script
// that the check did not see, nor a model without its script. A content file made a FIFO, a folder or a link
// loop is left out when the walk finds it so, or told; the build never waits for it.
TEST(ToolRuns, TheGameBuilderAgainstASecondBuildAndItsContentChanging) {
    FileTesting::TempFolder base;
    const WithoutLeakSearch quicker;
    const std::string versions = base / "versions/";
    MakeGame(versions, "earlier", "earlier");
    const std::vector<uint8_t> earlier = BuiltPack(base, versions + "earlier");
    // The packs of the content as it stands (a), of another build's (b), and of each change.
    MakeGame(versions, "a", "a");
    MakeGame(versions, "b", "b");
    const std::vector<uint8_t> packA = BuiltPack(base, versions + "a"), packB = BuiltPack(base, versions + "b");
    MakeGame(versions, "noise", "a");
    FileTesting::WriteBytes(versions + "noise/Resources/Sounds/Noise.bin", FileTesting::Pattern(40000, 4));
    const std::vector<uint8_t> noise = BuiltPack(base, versions + "noise");
    // A script and a scene made: a build may find either or both (it lists the folders one by one).
    auto makeScript = [](const std::string& content) {
        FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onMiss.lub",
                                FileTesting::Bytes("function Hero.onMiss ( )\nend\n"));
    };
    auto makeScene = [](const std::string& content) {
        FileTesting::WriteBytes(content + "/Scenes/Arena.scn", FileTesting::Bytes("a scene"));
    };
    MakeGame(versions, "script", "a");
    makeScript(versions + "script");
    const std::vector<uint8_t> madeScript = BuiltPack(base, versions + "script");
    MakeGame(versions, "scene", "a");
    makeScene(versions + "scene");
    const std::vector<uint8_t> madeScene = BuiltPack(base, versions + "scene");
    MakeGame(versions, "made", "a");
    makeScript(versions + "made");
    makeScene(versions + "made");
    const std::vector<uint8_t> made = BuiltPack(base, versions + "made");
    MakeGame(versions, "removed", "a");
    fs::remove(versions + "removed/" + kHitScript);
    const std::vector<uint8_t> removed = BuiltPack(base, versions + "removed");
    MakeGame(versions, "without", "a");
    fs::remove(versions + "without/Resources/Sounds/Noise.bin");
    const std::vector<uint8_t> without = BuiltPack(base, versions + "without");

    auto prepare = [&](const std::string& folder) {
        MakeGame(folder, "game", "a");
        MakeGame(folder, "other", "b");
        fs::create_directories(folder + "out");
        FileTesting::WriteBytes(folder + "out/OruStartup.kvk", earlier);
        FileTesting::WriteBytes(folder + "out/OruMain.kvk", earlier);
    };
    auto build = [](const std::string& folder) {
        return std::vector<std::string>{kBuilder, folder + "out", folder + "game"};
    };
    auto secondBuild = [](const std::string& folder) {
        return std::vector<std::string>{kBuilder, folder + "out", folder + "other"};
    };
    auto twoBuilds = [&](const std::vector<uint8_t>* before) {
        return [&, before](const std::string& folder, const LimitedRun& run, const LimitedRun* second) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(second->status, 0) << second->err;
            ExpectOneBuildsPacks(folder, {{run, {&packA}}, {*second, {&packB}}}, *before);
        };
    };
    // A build whose content changed: its packs are those of the content as it was or as it became.
    auto changed = [&](std::vector<const std::vector<uint8_t>*> packs) {
        return [&, packs](const std::string& folder, const LimitedRun& run, const LimitedRun*) {
            ExpectOneBuildsPacks(folder, {{run, packs}}, earlier);
        };
    };
    // A second build at each step of writing the packs: its own to its end, or stopped at the same step: the
    // first pack's new file made, about to be written; both new files whole; the first pack in its place,
    // the second about to take its own; both in place, the earlier ones being removed.
    const std::vector<Moment> steps = {{At("write", 1), {}}, {At("write", 1), At("write", 1)}, {At("fsync", 2), {}},
                                       {At("rename", 2), {}}, {At("rename", 2), At("rename", 2)}, {At("unlink", 1), {}}};
    const std::vector<uint8_t> none;
    const Row rows[] = {
        {"OruStartup.kvk, OruMain.kvk and their new files x a second build", prepare, build, "out/Oru", secondBuild,
         steps, nullptr, {}, twoBuilds(&earlier)},
        {"the output folder x a second build that makes it too",
         [&](const std::string& folder) {
             prepare(folder);
             fs::remove_all(folder + "out");
         },
         build, "out", secondBuild, {{At("mkdir", 1), {}}}, nullptr, {}, twoBuilds(&none)},
        {"a script x an error saved into it", prepare, build, kHit, nullptr, {},
         [](const std::string& folder) {
             FileTesting::WriteBytes(folder + kHit, FileTesting::Bytes("function Hero.onHit ( )\n    x = = 1\nend\n"));
         },
         {"open", "read"},
         [&](const std::string& folder, const LimitedRun& run, const LimitedRun*) {
             // The check saw the error and refused the script, or the script was packed as it was.
             ExpectOneBuildsPacks(folder, {{run, {&packA}}}, earlier);
             if (run.status != 0) {
                 EXPECT_EQ(run.err, "oru-build: " + folder + kHit + ":2: unexpected symbol near '='\n");
             }
         }},
        {"a content file x changed in place", prepare, build, "game/Resources/Sounds/Noise.bin", nullptr, {},
         [](const std::string& folder) {
             FileTesting::WriteBytes(folder + "game/Resources/Sounds/Noise.bin", FileTesting::Pattern(40000, 4));
         },
         {"read"},
         [&](const std::string& folder, const LimitedRun& run, const LimitedRun*) {
             ExpectOneBuildsPacks(folder, {{run, {&packA, &noise}}}, earlier);
             if (run.status != 0) {
                 EXPECT_EQ(run.err, "oru-build: " + folder + "game/Resources/Sounds/Noise.bin changed while it was packed\n");
             }
         }},
        {"the scripts folder x a script and a scene made", prepare, build, "game/Resources/Scripts", nullptr, {},
         [&](const std::string& folder) {
             makeScript(folder + "game");
             makeScene(folder + "game");
         },
         {"open", "list"}, changed({&packA, &madeScript, &madeScene, &made})},
        {"the scripts folder x a script removed", prepare, build, "game/Resources/Scripts", nullptr, {},
         [](const std::string& folder) { fs::remove(folder + kHit); }, {"open", "list"}, changed({&packA, &removed})},
    };
    for (const Row& row : rows) Walk(base, row);
    // A content file made another kind of file between the walk and its opening: left out when the walk finds
    // it so, else told; the build never waits for it.
    WalkKindChanges(base, "a content file x made another kind", prepare, build, "game/Resources/Sounds/Noise.bin",
                    "oru-build", [&](const std::string& folder, const LimitedRun& run) {
                        ExpectOneBuildsPacks(folder, {{run, {&packA, &without}}}, earlier);
                    });
}

// oru-pack: its pack and the new file it writes it through against a second run writing the same pack; an
// input file changed in place and a file made in an input folder while it packs. Both runs go well and the
// pack is one run's whole pack; a run whose input changed packs it as it was before or after, or fails in
// one line ("... changed while it was packed"); an input file made another kind of file is left out, or told,
// and never waited for.
TEST(ToolRuns, ThePackWriterAgainstASecondRunAndItsInputChanging) {
    FileTesting::TempFolder base;
    const WithoutLeakSearch quicker;
    const std::string versions = base / "versions/";
    MakePackInput(versions + "earlier/", "earlier");
    const std::vector<uint8_t> earlier = WrittenPack(base, versions + "earlier/in");
    MakePackInput(versions + "a/", "a");
    MakePackInput(versions + "b/", "b");
    const std::vector<uint8_t> packA = WrittenPack(base, versions + "a/in");
    const std::vector<uint8_t> packB = WrittenPack(base, versions + "b/in");
    MakePackInput(versions + "noise/", "a");
    FileTesting::WriteBytes(versions + "noise/in/Sounds/Noise.bin", FileTesting::Pattern(40000, 6));
    const std::vector<uint8_t> noise = WrittenPack(base, versions + "noise/in");
    MakePackInput(versions + "made/", "a");
    FileTesting::WriteBytes(versions + "made/in/Games/B.gam", FileTesting::Bytes("game made"));
    const std::vector<uint8_t> made = WrittenPack(base, versions + "made/in");
    MakePackInput(versions + "without/", "a");
    fs::remove(versions + "without/in/Sounds/Noise.bin");
    const std::vector<uint8_t> without = WrittenPack(base, versions + "without/in");

    auto prepare = [&](const std::string& folder) {
        MakePackInput(folder, "a");
        MakePackInput(folder + "other/", "b");
        FileTesting::WriteBytes(folder + "out.kvk", earlier);
    };
    auto pack = [](const std::string& folder) {
        return std::vector<std::string>{kPacker, "-o", folder + "out.kvk", folder + "in"};
    };
    const Row rows[] = {
        {"the pack and its new file x a second run", prepare, pack, "out.kvk",
         [](const std::string& folder) {
             return std::vector<std::string>{kPacker, "-o", folder + "out.kvk", folder + "other/in"};
         },
         {{At("write", 1), {}}, {At("write", 1), At("write", 1)}, {At("fsync", 1), {}}, {At("rename", 1), {}},
          {At("rename", 1), At("rename", 1)}},
         nullptr, {},
         [&](const std::string& folder, const LimitedRun& run, const LimitedRun* second) {
             EXPECT_EQ(run.status, 0) << run.err;
             EXPECT_EQ(second->status, 0) << second->err;
             ExpectOneRunsPack(folder, {{run, {&packA}}, {*second, {&packB}}}, earlier);
         }},
        {"an input file x changed in place", prepare, pack, "in/Sounds/Noise.bin", nullptr, {},
         [](const std::string& folder) {
             FileTesting::WriteBytes(folder + "in/Sounds/Noise.bin", FileTesting::Pattern(40000, 6));
         },
         {"read"},
         [&](const std::string& folder, const LimitedRun& run, const LimitedRun*) {
             ExpectOneRunsPack(folder, {{run, {&packA, &noise}}}, earlier);
             if (run.status != 0) {
                 EXPECT_EQ(run.err, "oru-pack: " + folder + "in/Sounds/Noise.bin changed while it was packed\n");
             }
         }},
        {"an input folder x a file made in it", prepare, pack, "in/Games", nullptr, {},
         [](const std::string& folder) { FileTesting::WriteBytes(folder + "in/Games/B.gam", FileTesting::Bytes("game made")); },
         {"open", "list"},
         [&](const std::string& folder, const LimitedRun& run, const LimitedRun*) {
             ExpectOneRunsPack(folder, {{run, {&packA, &made}}}, earlier);
         }},
    };
    for (const Row& row : rows) Walk(base, row);
    // An input file made another kind of file between the walk and its opening: left out when the walk finds
    // it so, else told; the run never waits for it.
    WalkKindChanges(base, "an input file x made another kind", prepare, pack, "in/Sounds/Noise.bin", "oru-pack",
                    [&](const std::string& folder, const LimitedRun& run) {
                        ExpectOneRunsPack(folder, {{run, {&packA, &without}}}, earlier);
                    });
}

// demo-scene-files: the files it writes against a second run writing the same files. Both runs go well, and
// every file is whole, as the engine's writers make it; no new file is left beside it. (Its input is the
// scratch folder of its own engine, which no other run shares: nothing there changes under it.)
TEST(ToolRuns, TheDemoSceneWriterAgainstASecondRun) {
    FileTesting::TempFolder base;
    const WithoutLeakSearch quicker;
    const std::string demo = std::string(PLAYER_SOURCE_DIR) + "/demo/";
    auto scenes = [](const std::string& folder) { return std::vector<std::string>{kSceneFiles, folder + "demo"}; };
    // Every file is written the same way (PackTools::WriteWholeFile): the scene's stands for all.
    const Row row = {
        "Scenes/DemoScene.scn and its new file x a second run",
        [](const std::string& folder) { fs::create_directories(folder + "demo"); }, scenes, "demo/Scenes/DemoScene.scn",
        scenes,
        {{At("write", 1), {}}, {At("write", 1), At("write", 1)}, {At("rename", 1), {}}, {At("rename", 1), At("rename", 1)}},
        nullptr, {},
        [&](const std::string& folder, const LimitedRun& run, const LimitedRun* second) {
            for (const LimitedRun* each : {&run, second}) {
                EXPECT_EQ(each->status, 0) << each->err;
                EXPECT_EQ(each->err, "");
            }
            // Every file the writers make, whole, and nothing else.
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder + "demo")) {
                if (!entry.is_regular_file()) continue;
                const std::string made = entry.path().string().substr(folder.size() + 5);
                EXPECT_TRUE(FileTesting::ReadBytes(entry.path().string()) == FileTesting::ReadBytes(demo + made))
                    << made << " is not the file the writers make";
            }
        }};
    Walk(base, row);
}

// The C heap refusing a block of oru-pack's or oru-build's main thread, each in turn from the first line of
// main (taking over the stop signals comes first), alone and with every later one: a run writes its whole
// packs, byte for byte those of a run that met no refusal, and says so, or fails with one line and status 1,
// the earlier packs kept and no new file or scratch folder left behind. Before, a refusal of the first block
// ended either tool with "terminate called after throwing an instance of 'std::bad_alloc'" (status 134). Most
// of a run of oru-build is the loading of its libraries: past its first 24 blocks (its start, its command line)
// every seventeenth is refused, alone and with every later one (a walk of every block takes minutes; each of
// its 1,474 runs ended so when this was written). Runs in builds without
// AddressSanitizer, whose allocator the refusals cannot reach.
TEST(ToolRuns, EachBlockOfTheHeapRefusedInTurnGivesTheWholePacksOrOneLine) {
    if (TestSupport::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's allocator is not the C heap's";
    FileTesting::TempFolder base;
    const std::string scratch = base / "scratch";
    fs::create_directories(scratch);
    const TestSupport::EnvironmentVariable temporary("TMPDIR", scratch.c_str());
    MakePackInput(base / "pack/", "a");
    MakeGame(base.Path(), "game", "hit");
    const std::vector<uint8_t> earlier = FileTesting::Bytes("an earlier pack\n");
    const struct {
        const char* tool;
        std::vector<std::string> args;
        std::vector<std::string> packs;
        uint32_t stride;  // past the first 24 blocks, every stride-th is refused
    } tools[] = {
        {"oru-pack", {kPacker, "-o", base / "out/out.kvk", base / "pack/in"}, {base / "out/out.kvk"}, 1},
        {"oru-build", {kBuilder, base / "out", base / "game"}, {base / "out/OruStartup.kvk", base / "out/OruMain.kvk"},
         17},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.tool);
        fs::remove_all(base / "out");
        fs::create_directories(base / "out");
        LimitedRun clean;
        const uint32_t blocks = TestSupport::CountHeapBlocks(tool.args, base / "clean", clean);
        ASSERT_EQ(clean.status, 0) << clean.err;
        ASSERT_GT(blocks, 0u);
        std::vector<std::vector<uint8_t>> whole;
        for (const std::string& pack : tool.packs) whole.push_back(FileTesting::ReadBytes(pack));
        for (uint32_t refused = 1; refused <= blocks; refused += refused < 24 ? 1 : tool.stride) {
            for (const bool later : {false, true}) {
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                for (const std::string& pack : tool.packs) FileTesting::WriteBytes(pack, earlier);
                const LimitedRun run = TestSupport::RunWithHeapRefusal(tool.args, refused, later, base / "run");
                for (size_t i = 0; i < tool.packs.size(); ++i) {
                    EXPECT_EQ(FileTesting::ReadBytes(tool.packs[i]), run.status == 0 ? whole[i] : earlier);
                    EXPECT_TRUE(FileTesting::NewFilesBeside(tool.packs[i]).empty());
                }
                if (run.status == 0) {
                    EXPECT_EQ(run.out, clean.out);
                    EXPECT_EQ(run.err, clean.err);
                } else {
                    EXPECT_EQ(run.status, 1) << run.err;
                    EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
                    EXPECT_EQ(run.err.rfind(std::string(tool.tool) + ": ", 0), 0u) << run.err;
                }
                EXPECT_EQ(FileTesting::Names(scratch), std::set<std::string>()) << "a scratch folder left";
            }
        }
    }
}

// The C heap refusing a block that a tool's static initialisers ask for (its own, before main), each in turn,
// alone and with every later one: the tool answers --version, or ends with its one line and status 1, never an
// abort. Before, a refused block of a static std::string ended oru-build in std::terminate (status 134). Runs
// in builds without AddressSanitizer, whose allocator the refusals cannot reach.
TEST(ToolRuns, EachBlockOfAToolsStaticInitialisersRefusedInTurnEndsItWithOneLineOrNot) {
    if (TestSupport::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's allocator is not the C heap's";
    FileTesting::TempFolder base;
    for (const auto& tool : {std::make_pair("oru-pack", kPacker), std::make_pair("oru-build", kBuilder)}) {
        SCOPED_TRACE(tool.first);
        const std::vector<std::string> args = {tool.second, "--version"};
        LimitedRun clean;
        uint32_t beforeMain = 0;
        TestSupport::CountHeapBlocks(args, base / "clean", clean, TestSupport::CountFrom::kStart, &beforeMain);
        ASSERT_EQ(clean.status, 0) << clean.err;
        ASSERT_GT(beforeMain, 0u);
        for (uint32_t refused = 1; refused <= beforeMain; ++refused) {
            for (const bool later : {false, true}) {
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                const LimitedRun run = TestSupport::RunWithHeapRefusal(args, refused, later, base / "run", "",
                                                                       TestSupport::CountFrom::kStart);
                if (run.status == 0) {
                    EXPECT_EQ(run.out, clean.out);
                    EXPECT_EQ(run.err, "");
                } else {
                    EXPECT_EQ(run.status, 1) << run.err;
                    EXPECT_EQ(run.err, std::string(tool.first) + ": Cannot allocate memory\n");
                }
            }
        }
    }
}
