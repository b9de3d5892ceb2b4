/*
 * Checks how a folder is chosen from two candidates given relative to the executable: the first
 * that contains the requested name wins, and if none does, the first candidate is returned anyway.
 * The fixture builds a small tree beside the test binary, and a table of cases compares the
 * normalized absolute paths that come back.
 */
#include "EngineCore/LowLevel/System/ExecutableFolder.h"

#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Folders beside this test's executable: "a" and "b" (with a file "marker"), and a plain file "file".
class ExecutableFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read from the running process on Linux, so the expected paths do not depend on the
        // working directory.
        executableFolder = fs::read_symlink("/proc/self/exe").parent_path();
        // The process id keeps parallel runs from deleting each other's tree.
        root = "ExecutableFolderTest_" + std::to_string(getpid());
        fs::create_directories(executableFolder / root / "a");
        fs::create_directories(executableFolder / root / "b");
        std::ofstream(executableFolder / root / "b" / "marker") << "x";
        std::ofstream(executableFolder / root / "file") << "x";
    }
    void TearDown() override { fs::remove_all(executableFolder / root); }

    // The absolute path expected as a result, whereas In() gives the relative form passed as a
    // candidate.
    std::string Beside(const std::string& relative) const { return (executableFolder / root / relative).string(); }
    std::string In(const std::string& relative) const { return root + "/" + relative; }

    fs::path executableFolder;
    std::string root;
};

TEST_F(ExecutableFolderTest, TheFirstFolderThatHoldsTheNameElseTheFirst) {
    struct Case {
        const char* what;
        std::string first, second;
        const char* name;
        std::string found;
    };
    // An empty name asks for the folder itself, so a candidate must exist and be a folder.
    // Normalizing turns "a/../x/./" into "x/", keeping the final separator.
    const Case cases[] = {
        {"only the second holds it", In("a"), In("b"), "marker", Beside("b")},
        {"both hold it", In("b"), In("b/../b"), "marker", Beside("b")},
        {"neither holds it", In("a"), In("none"), "marker", Beside("a")},
        {"a folder asked for, the first missing", In("none"), In("a"), "", Beside("a")},
        {"a plain file is no folder", In("file"), In("b"), "", Beside("b")},
        {"nothing is a folder", In("none"), In("file"), "", Beside("none")},
        {"names are normalized", In("a/../x/./"), In("none"), "", Beside("x/")},
    };
    for (const Case& c : cases) {
        const EngineCore::String found =
            EngineCore::ExecutableFolder::Find("", {c.first.c_str(), c.second.c_str()}, c.name);
        EXPECT_EQ(std::string(found.GetBuffer()), c.found) << c.what;
    }
    // The executable's own folder stays as it is, with no separator added.
    EXPECT_EQ(std::string(EngineCore::ExecutableFolder::Find("", {"", In("b").c_str()}, "none").GetBuffer()),
              executableFolder.string());
}

}  // namespace
