// The built player as a Linux program: exit statuses and the first line of the standard error for packs
// and arguments it cannot use, --help and --version, script errors told once with their place while the
// game goes on, SIGTERM, SIGINT and SIGHUP through the normal shutdown (also while a script never returns,
// during the start-up, closing the window of such a game, and closing the terminal of the shell that runs
// the player), console lines that stay whole and reach readers that start late or read slowly, runs that end
// before their game started, the data folder's lock and its place without HOME, and a game made from a
// content folder by the game builder with a newcomer's new scripts, or with a model file of its own that
// brings the model's variables.

#include "ShellTesting.h"
#include "Shell/ShellSignals.h"
#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/Config.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileFaults.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/HeapRefusals.h"
#include "support/InputMethodBus.h"
#include "support/LUA50Testing.h"
#include "support/MovieTesting.h"
#include "support/XvfbServer.h"
#include "support/LimitedProgram.h"
#include "support/LongScriptCalls.h"
#include "support/KVBINTestPeer.h"
#include "support/LoopbackServer.h"
#include "support/SilentNameServer.h"
#include "support/PrivateSessionBus.h"
#include "support/SilentUnixSocket.h"
#include "support/StallingSoundServer.h"
#include "support/ThreadRefusals.h"
#include "support/TestHTTPServer.h"
#include "support/WaitingReads.h"
#include "support/WriteFaults.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const std::string kShell = std::string(PLAYER_BINARY_DIR) + "/Shell/oru-player";
const std::string kBuilder = std::string(PLAYER_BINARY_DIR) + "/tools/oru-build";
const std::string kPacker = std::string(PLAYER_BINARY_DIR) + "/tools/oru-pack";
const std::string kDemo = std::string(PLAYER_SOURCE_DIR) + "/demo";

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A log line without its "[MM/DD hh:mm:ss] ... " stamp and level mark.
std::string LogText(const std::string& line) {
    const size_t at = line.find("] ");
    return at == std::string::npos || line.size() < at + 6 ? line : line.substr(at + 6);
}

// A program's environment: this process's without OpenAL Soft's settings, so the player chooses its sound
// output itself, with the given variables ("NAME=value") set in place of this process's, and those given as
// "NAME" alone removed.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& variables) {
    // Leaks are not checked in the player run as a program: once a scene is drawn, Mesa's driver keeps blocks
    // that it frees in no call, and it is unloaded by eglTerminate before the check, so their frames can no
    // longer be named (and the driver's suppressions no longer match). The in-process tests check leaks.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    std::vector<std::string> env;
    for (const std::string& variable : variables)
        if (variable.find('=') != std::string::npos) env.push_back(variable);
    auto replaced = [&](const char* entry) {
        for (const std::string& variable : variables) {
            const std::string name = variable.substr(0, variable.find('='));
            if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ALSOFT_", 7) == 0 || replaced(*e)) continue;
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
            asan = std::string(*e) + ":detect_leaks=0";
            continue;
        }
        env.push_back(*e);
    }
    env.push_back(asan);
    return env;
}

// The null-ended pointer array that exec takes, to the strings.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts a program in folder (away from the checkout) with its output in two files there, in the
// environment ProgramEnvironment(variables) gives. The standard descriptors named in closed (0-2) are closed
// in the program. It starts with no signal blocked and the signals the player takes at their default action,
// as from a fresh shell, whatever the tests' runner inherited (under nohup, SIGHUP is ignored). -1 when it
// cannot start.
pid_t Start(const std::vector<std::string>& args, const std::string& folder,
            const std::vector<std::string>& variables = {}, const std::vector<int>& closed = {}) {
    const std::vector<std::string> environment = ProgramEnvironment(variables);
    std::vector<char*> argv = Pointers(args), env = Pointers(environment);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out = folder + "stdout.txt";
    const std::string err = folder + "stderr.txt";
    const char* paths[3] = {"/dev/null", out.c_str(), err.c_str()};
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (std::find(closed.begin(), closed.end(), descriptor) != closed.end()) {
            posix_spawn_file_actions_addclose(&files, descriptor);
        } else {
            posix_spawn_file_actions_addopen(&files, descriptor, paths[descriptor],
                                             descriptor == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    }
    posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, byDefault;
    sigemptyset(&none);
    sigemptyset(&byDefault);
    for (int signal : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&byDefault, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &byDefault);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return failed ? -1 : pid;
}

// The exit status of a program from waitpid's status, or 128 + the signal that ended it.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The exit status of a finished program (ExitStatus).
int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return ExitStatus(status);
}

// Wait, for a program that should end soon: one still running after a minute is killed (and its status
// tells so). The seconds it took go to seconds.
int WaitAtMostAMinute(pid_t pid, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (int i = 0; i < 60000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return ExitStatus(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    seconds = -1.0;
    return Wait(pid);
}

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

ProgramRun RunProgram(const std::vector<std::string>& args, const FileTesting::TempFolder& folder,
                      const std::vector<std::string>& variables = {}, const std::vector<int>& closed = {}) {
    const pid_t pid = Start(args, folder.Path(), variables, closed);
    if (pid < 0) return {-1, "", "cannot start " + args[0]};
    const int status = Wait(pid);
    return {status, FileTesting::ReadText(folder / "stdout.txt"), FileTesting::ReadText(folder / "stderr.txt")};
}

// As root, the words that run a program as "nobody" (through setpriv), whom modes keep out as they keep out
// a user (root reads every file); none for another user. why says what is missing when nobody cannot be
// had, and the test then skips.
std::vector<std::string> AsNobody(const FileTesting::TempFolder& folder, std::string& why) {
    why.clear();
    if (geteuid() != 0) return {};
    const std::string setpriv = "/usr/bin/setpriv";
    if (::access(setpriv.c_str(), X_OK) != 0) {
        why = "running as root without setpriv to run as nobody";
        return {};
    }
    const std::vector<std::string> words = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> check = words;
    check.push_back("/bin/true");
    const ProgramRun dropped = RunProgram(check, folder);
    if (dropped.status != 0) why = "running as root and setpriv cannot run as nobody: " + dropped.err;
    return words;
}

// What a FIFO (or a terminal's master end) opened without waiting holds now, at most most bytes of it.
std::string ReadWhatIsThere(int fifo, size_t most = SIZE_MAX) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; text.size() < most && (n = read(fifo, buffer, std::min(sizeof buffer, most - text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// What a reader takes from fifo (opened without waiting) while the program pid runs, at most most bytes
// every pause, and what is left once the program has ended (a minute at most: then it is killed). Its exit
// status goes to status.
std::string ReadWhileItRuns(int fifo, pid_t pid, int& status, size_t most = SIZE_MAX,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    std::string text;
    status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (status < 0 && std::chrono::steady_clock::now() < end) {
        text += ReadWhatIsThere(fifo, most);
        int ended = 0;
        if (waitpid(pid, &ended, WNOHANG) == pid) {
            status = ExitStatus(ended);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    if (status < 0) {
        kill(pid, SIGKILL);
        Wait(pid);
    }
    return text + ReadWhatIsThere(fifo);
}

// A program run by the shell after setUp, as a user's shell runs it after `trap '' HUP` or `ulimit -f 8`.
std::vector<std::string> AfterShellSetUp(const std::string& setUp, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"/bin/sh", "-c", setUp + "; exec \"$@\"", "sh"};
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

// Whether a signal is in one of a process's signal masks in /proc ("SigCgt": caught by a handler of its
// own, "SigIgn": ignored).
bool InSignalMask(pid_t pid, const std::string& mask, int signal) {
    std::istringstream status(FileTesting::ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(mask + ":", 0) == 0)
            return ((std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
    return false;
}

// The command that runs a program as the first process of a PID namespace of its own, with its own /proc, as
// a container's first process runs: nothing of the namespace outlives it, and no signal's default action
// ends it.
const std::vector<std::string> kAsFirstProcess = {"/usr/bin/unshare", "-m", "-p", "--fork", "--mount-proc"};

// The args run as the first process of a PID namespace of their own.
std::vector<std::string> AsFirstProcess(const std::vector<std::string>& args) {
    std::vector<std::string> full = kAsFirstProcess;
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

// Why no program can be run here as the first process of a PID namespace ("" when one can); its try's output
// goes to folder.
std::string WhyNoPIDNamespace(const FileTesting::TempFolder& folder) {
    const ProgramRun run = RunProgram(AsFirstProcess({"/bin/true"}), folder);
    if (run.status == 0) return "";
    return "unshare -m -p --fork --mount-proc cannot run a program as the first process of a PID namespace here "
           "(it takes root, or CAP_SYS_ADMIN): " + FirstLine(run.err);
}

// A file of a process in /proc, "" when it cannot be read: the process may end while it is read, and the
// stream library's reading throws then.
std::string ProcessFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return "";
    char text[4096];
    const ssize_t size = read(file, text, sizeof text);
    close(file);
    return size > 0 ? std::string(text, static_cast<size_t>(size)) : "";
}

// The processes whose parent is pid, by their pids in this process's namespace.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after its last ')'.
        const std::string stat = ProcessFile(static_cast<pid_t>(std::stol(name)), "stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// Whether the player pid has started a finisher (the `cat` that writes what its output did not take).
bool HasFinisher(pid_t player) {
    for (const pid_t child : ChildrenOf(player))
        if (ProcessFile(child, "comm") == "cat\n") return true;
    return false;
}

// A reader that comes back late: the player waits a second at most for its finisher to take the bytes, and
// would have ended well before this.
void StayAwayAWhile() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

// The program that unshare (started as unshare) runs as the first process of its namespace, by its pid in
// this process's namespace; -1 when none came within a minute.
pid_t FirstProcessOf(pid_t unshare) {
    for (int i = 0; i < 6000; ++i) {
        const std::vector<pid_t> children = ChildrenOf(unshare);
        if (!children.empty()) return children.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Writes the model file of model into the content folder, as a game brings its own: the engine's model with
// an onInit handler and what declare adds to it (its variables). False, with a failure, when it cannot.
bool WriteOwnModelFile(const std::string& content, const char* model, bool (*declare)(EngineCore::AIModel&)) {
    using namespace EngineCore;
    DemoTools::PackFiles files;
    std::string error;
    const bool made = DemoTools::ScratchEngineFiles("the model", [model, declare](const std::filesystem::path& scratch) {
        std::filesystem::create_directories(scratch / "Resources/AIModels");
        ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
        auto* made = static_cast<AIModel*>(resources->CreateNamedResource(Resource::kAIModel, String(model), false));
        if (!made) return false;
        const bool saved = declare(*made) && made->AddHandler(String("onInit"), 0) && made->Save();
        made->Release();
        return saved;
    }, files, error);
    EXPECT_TRUE(made) << error;
    EXPECT_EQ(files.size(), 1u);
    if (!made || files.size() != 1) return false;
    FileTesting::WriteBytes(content + "/" + files[0].first, files[0].second);
    return true;
}

// Writes the object models "Box" (a shape of the demo's mesh DemoBox, which the demo scene's files bring), "Orb"
// (a shape of a sphere of 64 segments a side, written with it: thousands of triangles a draw) and "Lamp" (an
// active dynamic point light of range 2) into the content folder, as the engine saves them. The shapes are in
// the demo's lit material DemoLit: each is a draw of its own. All are visible. False, with a failure, when it
// cannot.
bool WriteObjectModelFiles(const std::string& content) {
    using namespace EngineCore;
    DemoTools::PackFiles files;
    std::string error;
    const bool made = DemoTools::ScratchEngineFiles("the object models", [](const std::filesystem::path& scratch) {
        std::filesystem::create_directories(scratch / "Models");
        std::filesystem::create_directories(scratch / "Resources/Meshes");
        Kernel* kernel = Kernel::GetInstance();
        ObjectModelFactory* models = kernel->GetObjectModelFactory();
        ResourceFactory* resources = kernel->GetResourceFactory();
        auto* box = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("DemoBox"), true));
        auto* orb = static_cast<GFXMesh*>(resources->CreateNamedResource(Resource::kMesh, String("Orb"), true));
        auto* lit = static_cast<GFXMaterial*>(resources->CreateNamedResource(Resource::kMaterial, String("DemoLit"), true));
        GFXMeshGenerator& generator = GFXMeshGenerator::GetInstance();
        bool saved = box && orb && lit && models && generator.CreateBox(box->CreateSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0)) &&
                     generator.CreateSphere(orb->CreateSubset(), Vector3(0, 0, 0), 1.0f, 64) && orb->Save();
        if (lit) lit->Flags |= GFXMaterial::kFlagDynamicLighting;
        auto shapeModel = [&](const char* name, GFXMesh* mesh) {
            ObjectModel* model = models->CreateObjectModel(Object::kTypeShape);
            if (!model) return false;
            model->SetName(String(name));
            model->GetDefaultObject()->SetFlags(Object::kFlagVisible, true);
            auto* shape = static_cast<ObjectShapeAttributes*>(model->GetDefaultObject()->GetAttributes(Object::kTypeShape));
            bool done = shape && shape->CreateMeshInstance(mesh);
            if (done) shape->GetMeshInstance()->SetSubsetMaterial(0, lit);
            done = done && model->Save();
            model->Release();
            return done;
        };
        saved = saved && shapeModel("Box", box) && shapeModel("Orb", orb);
        ObjectModel* lamp = saved ? models->CreateObjectModel(Object::kTypeLight) : nullptr;
        if (lamp) {
            lamp->SetName(String("Lamp"));
            lamp->GetDefaultObject()->SetFlags(Object::kFlagVisible, true);
            auto* light = static_cast<ObjectLightAttributes*>(lamp->GetDefaultObject()->GetAttributes(Object::kTypeLight));
            saved = light != nullptr;
            if (light) {
                light->kind = ObjectLightAttributes::kKindPoint;
                light->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
                light->range = 2.0f;
                saved = lamp->Save();
            }
            lamp->Release();
        } else {
            saved = false;
        }
        for (Resource* r : {static_cast<Resource*>(box), static_cast<Resource*>(orb), static_cast<Resource*>(lit)})
            if (r) r->Release();
        return saved;
    }, files, error);
    EXPECT_TRUE(made) << error;
    EXPECT_EQ(files.size(), 4u);
    if (!made || files.size() != 4) return false;
    for (const auto& [path, bytes] : files) FileTesting::WriteBytes(content + "/" + path, bytes);
    return true;
}

// A game of one handler: the script Resources/Scripts/<script>.lub of the folder content holds source, and
// the game, named game, is built as content + ".kvk". The pack's path, or "" (after a failed expectation)
// when it cannot be built.
std::string OneScriptGame(const std::string& content, const std::string& script, const std::string& source,
                          const std::string& game) {
    FileTesting::WriteBytes(content + "/Resources/Scripts/" + script + ".lub", FileTesting::Bytes(source));
    std::vector<std::string> notes;
    std::string error;
    const std::string pack = content + ".kvk";
    const bool built = DemoTools::BuildGamePack(content, pack, game, notes, error);
    EXPECT_TRUE(built) << error;
    return built ? pack : std::string();
}

// The game's data that the model Keeper saves as the game quits (onApplicationWillQuit, which every end of a
// run through the shutdown calls), in the data folder's saves.
constexpr const char* kSavesAtQuit = "function Keeper.onApplicationWillQuit ( )\n"
                                     "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                                     "    application.setCurrentUserEnvironmentVariable ( \"level\", 4 )\n"
                                     "    application.saveCurrentUserEnvironment ( )\n"
                                     "end\n";

// A game that saves as it quits: its user AI "Keeper" logs "Keeper: on" as it starts and saves as kSavesAtQuit
// says. Built from the content folder; the pack's path, or "" (after a failed expectation) when it cannot be
// built.
std::string QuitSavingGame(const std::string& content) {
    // The model's own file declares the handler of the quit beside onInit.
    if (!WriteOwnModelFile(content, "Keeper", [](EngineCore::AIModel& model) {
            return model.AddHandler(EngineCore::String("onApplicationWillQuit"), 0);
        }))
        return "";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Keeper_Handler_onApplicationWillQuit.lub",
                            FileTesting::Bytes(kSavesAtQuit));
    return OneScriptGame(content, "Keeper_Handler_onInit",
                         "function Keeper.onInit ( )\n    log.message ( \"Keeper: on\" )\nend\n", "Keeper");
}

// What kSavesAtQuit saved in the data folder (its file, wherever its folder lies there); empty when nothing.
std::vector<uint8_t> SavedProgress(const std::string& data) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data, error))
        if (entry.path().filename() == "Progress.kvs") return FileTesting::ReadBytes(entry.path().string());
    return std::vector<uint8_t>();
}

bool HasSavedProgress(const std::string& data) { return !SavedProgress(data).empty(); }

// An HTTP server's handling that keeps silent until the client closes.
TestSupport::TestHTTPServer::Reply NoAnswer(const std::string&) {
    TestSupport::TestHTTPServer::Reply reply;
    reply.silent = true;
    return reply;
}

class ShellProgramTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::PinSoftwareRenderer(); }

    // Players on pack side by side, headless, each with its data in the folder run<N>/ of the test folder and
    // the limit options of its place in limits; the last is sent SIGTERM once its log holds text (a minute at
    // most). Their pids (0 for one that could not start).
    std::vector<pid_t> SignalTheLastOfRunsOnceTheLogSays(const std::string& pack,
                                                         const std::vector<std::vector<std::string>>& limits,
                                                         const std::string& text) {
        std::vector<pid_t> pids;
        for (size_t e = 0; e < limits.size(); ++e) {
            const std::string run = m_folder / ("run" + std::to_string(e)) + "/";
            std::filesystem::create_directories(run);
            std::vector<std::string> args = {kShell, "--headless", "--data", run + "data"};
            args.insert(args.end(), limits[e].begin(), limits[e].end());
            args.push_back(pack);
            const pid_t pid = Start(args, run);
            pids.push_back(pid > 0 ? pid : 0);
        }
        const std::string signalled = m_folder / ("run" + std::to_string(limits.size() - 1) + "/data/OruLog.txt");
        for (int i = 0; i < 1200 && FileTesting::ReadText(signalled).find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (pids.back() > 0) {
            EXPECT_EQ(kill(pids.back(), SIGTERM), 0);
        }
        return pids;
    }
    // The folder of side-by-side run e (pid) once it has ended by itself, with status 0 and nothing on stderr.
    std::string EndedSideBySideRun(size_t e, pid_t pid) {
        const std::string run = m_folder / ("run" + std::to_string(e)) + "/";
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << FileTesting::ReadText(run + "stderr.txt");
        EXPECT_GE(seconds, 0.0) << "nothing ended the run";
        EXPECT_EQ(FileTesting::ReadText(run + "stderr.txt"), "");
        return run;
    }

    // The player on packs, headless, for a few frames, with its data in the test folder.
    ProgramRun Player(std::vector<std::string> args) {
        std::vector<std::string> full = {kShell, "--headless", "--data", m_folder / "data"};
        full.insert(full.end(), args.begin(), args.end());
        return RunProgram(full, m_folder);
    }
    // The player on a game, headless, for three frames, with a fresh data folder in the test folder, its standard
    // output a file or a FIFO that the test reads as it comes (until the player has ended, a minute at most).
    ProgramRun PlayerForThreeFrames(const std::string& game, bool pipe) {
        std::filesystem::remove_all(m_folder / "data");
        const std::vector<std::string> player = {kShell, "--headless", "--frames", "3", "--data", m_folder / "data", game};
        if (!pipe) return RunProgram(player, m_folder);
        const std::string fifo = m_folder / "output";
        ProgramRun run = {-1, "", ""};
        if (!std::filesystem::exists(fifo) && mkfifo(fifo.c_str(), 0600) != 0) return run;
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const pid_t pid = reader < 0 ? -1 : Start(AfterShellSetUp("exec >'" + fifo + "'", player), m_folder.Path());
        if (pid > 0) run.out = ReadWhileItRuns(reader, pid, run.status);
        if (reader >= 0) close(reader);
        run.err = FileTesting::ReadText(m_folder / "stderr.txt");
        return run;
    }
    std::string Log() const { return FileTesting::ReadText(m_folder / "data/OruLog.txt"); }
    // Where a walk of the heap's refusals takes its blocks: the first 40 of a run, or the last 40.
    enum class RunPart { kStart, kEnd };
    // Refuses the first block of each place among the 40 blocks of part in turn, alone and with every later one.
    void WalkHeapRefusals(RunPart part);
    // A second player on the data folder that a running player holds, for three frames of pack: refused in one
    // line, status 1. Its output goes to a folder of its own.
    void ExpectASecondPlayerRefused(const std::string& data, const std::string& pack) {
        const std::string other = m_folder / "second/";
        std::filesystem::create_directories(other);
        const pid_t second = Start({kShell, "--headless", "--frames", "3", "--data", data, pack}, other);
        ASSERT_GT(second, 0);
        EXPECT_EQ(Wait(second), 1);
        EXPECT_EQ(FileTesting::ReadText(other + "stderr.txt"),
                  "oru-player: " + data + ": the data folder is in use by another player\n");
    }
    // Waits (a minute at most) until the log holds text.
    bool WaitForLog(const std::string& text) const {
        for (int i = 0; i < 1200; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // WaitForLog for the player pid, which may end first: false once it has ended (reaped) without it.
    bool WaitForLogWhileItRuns(pid_t pid, const std::string& text) const {
        int status = 0;
        for (int i = 0; i < 1200; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            if (waitpid(pid, &status, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Sends the player pid SIGTERM and expects it to end through the normal shutdown within a minute: status 0,
    // the log saying so, the configuration saved. What it wrote on its standard output and error.
    ProgramRun StopThroughTheShutdown(pid_t pid) {
        EXPECT_EQ(kill(pid, SIGTERM), 0);
        double seconds = 0;
        const int status = WaitAtMostAMinute(pid, seconds);
        const ProgramRun run = {status, FileTesting::ReadText(m_folder / "stdout.txt"),
                                FileTesting::ReadText(m_folder / "stderr.txt")};
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(Log().find("Stopped by signal 15"), std::string::npos) << Log();
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion="), std::string::npos);
        return run;
    }
    // A script that never returns, ended: the player runs pack headless with a fresh data folder and the
    // limit given, or none and a SIGTERM once the log holds looping (well inside the loop). Expects the run to
    // end within a minute with status 0 and nothing on the standard error; the log.
    std::string RunUntilALimitOrASignal(const std::string& pack, const std::vector<std::string>& limit,
                                        const std::string& looping) {
        std::filesystem::remove_all(m_folder / "data");
        std::vector<std::string> args = {kShell, "--headless", "--data", m_folder / "data"};
        args.insert(args.end(), limit.begin(), limit.end());
        args.push_back(pack);
        const pid_t pid = Start(args, m_folder.Path());
        EXPECT_GT(pid, 0);
        if (pid <= 0) return "";
        if (limit.empty()) {
            EXPECT_TRUE(WaitForLog(looping));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(kill(pid, SIGTERM), 0);
        }
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_GE(seconds, 0.0) << "nothing ended the run";
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
        return Log();
    }
    // A game in a window: the player runs pack with a fresh data folder in this process's environment
    // (DISPLAY included) until the log shows running, then act does something to its window. The exit
    // status, with the seconds from the act to the end in seconds.
    int RunAndActOnTheWindow(const std::string& pack, const char* running, bool (*act)(const char* title),
                             double& seconds) {
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--seconds", "60", "--data", m_folder / "data", pack}, m_folder.Path());
        if (pid <= 0) return -1;
        EXPECT_TRUE(WaitForLog(running));
        EXPECT_TRUE(ShellTesting::ActOnThePlayersWindow(act)) << "no player window";
        return WaitAtMostAMinute(pid, seconds);
    }
    // Builds the game of the content folder with oru-build into app/, expecting the given notes on its standard
    // error, then plays it for the given number of frames; the log.
    std::string BuildAndPlay(const std::string& content, const std::string& notes, const char* frames) {
        const ProgramRun build = RunProgram({kBuilder, m_folder / "app", content}, m_folder);
        EXPECT_EQ(build.status, 0) << build.err;
        EXPECT_EQ(build.err, notes);
        const ProgramRun run = Player({"--frames", frames, "--app", m_folder / "app"});
        EXPECT_EQ(run.status, 0) << run.err;
        return Log();
    }
    // A game whose only handler, Looper.onInit, logs a line and then never returns.
    std::string LoopingGame() {
        return OneScriptGame(m_folder / "looping", "Looper_Handler_onInit",
                             "function Looper.onInit ( )\n"
                             "    log.message ( \"Looper: onInit\" )\n"
                             "    while true do end\n"
                             "end\n",
                             "Looping");
    }
    // The start-up game "launcher.kvk" of the test folder: in its second frame it runs the Lua of
    // secondFrame, then launches the main pack it was handed; extra holds more of its scripts (file name
    // without ".lub", source). Empty when it could not be built.
    std::string MainPackLauncher(const std::string& secondFrame,
                                 const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        const std::string content = m_folder / "launcher";
        for (const auto& script : extra)
            FileTesting::WriteBytes(content + "/Resources/Scripts/" + script.first + ".lub",
                                    FileTesting::Bytes(script.second));
        return OneScriptGame(content, "Launcher_Handler_onEnterFrame",
                             "function Launcher.onEnterFrame ( )\n"
                             "    frames = ( frames or 0 ) + 1\n"
                             "    if frames == 2 then\n" +
                                 secondFrame +
                                 "        system.launch ( application.getCurrentUserEnvironmentVariable "
                                 "( \"OruStartUpOptions.PackURI\" ), \"none\" )\n"
                                 "    end\n"
                                 "end\n",
                             "Launcher");
    }
    // A game whose onInit logs "Quitter: onInit" and quits.
    std::string QuitterGame() {
        return OneScriptGame(m_folder / "quitter", "Quitter_Handler_onInit",
                             "function Quitter.onInit ( )\n"
                             "    log.message ( \"Quitter: onInit\" )\n"
                             "    application.quit ( )\n"
                             "end\n",
                             "Quitter");
    }
    // What a run of the looping game that was stopped leaves: the interrupted handler named once, the
    // shutdown lines closing the log, the configuration saved.
    void ExpectStoppedLoopingGame() const {
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "!!! LUA Error ! In 'Looper.onInit' : Looper_Handler_onInit:3: interrupted: the player is "
                               "stopping\n"),
                  1u)
            << log;
        const std::vector<std::string> lines = FileTesting::Lines(log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(LogText(lines[lines.size() - 2]), "Unregistered AIModel 'Looper'");
        EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels");
        EXPECT_NE(log.find("Destroyed player 0"), std::string::npos);
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
    }

    FileTesting::TempFolder m_folder;
};

TEST_F(ShellProgramTest, WhatCannotRunEndsWithOneLineAndItsStatus) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    FileTesting::WriteBytes(m_folder / "empty.kvk", {});
    FileTesting::WriteBytes(m_folder / "random.kvk", FileTesting::Pattern(4096, 7));
    std::filesystem::create_directories(m_folder / "folder.kvk");
    PackTools::PackWriter noGame;
    ASSERT_TRUE(noGame.AddEntry("Resources/Scripts/x.lub", FileTesting::Bytes("x = 1")));
    ASSERT_TRUE(noGame.WriteToFile(m_folder / "nogame.kvk", &error)) << error;
    PackTools::PackWriter badGame;
    ASSERT_TRUE(badGame.AddEntry("Games/Broken.gam", FileTesting::Bytes("RbX but nothing after")));
    ASSERT_TRUE(badGame.WriteToFile(m_folder / "badgame.kvk", &error)) << error;
    FileTesting::WriteBytes(m_folder / "afile", FileTesting::Bytes("x"));
    const std::string p = m_folder.Path();
    // Data folders that cannot be made: a symbolic link loop, a path longer than PATH_MAX, dangling links
    // (the folder itself, and a folder on its way whose target is relative).
    std::filesystem::create_symlink(p + "loop-b", p + "loop-a");
    std::filesystem::create_symlink(p + "loop-a", p + "loop-b");
    std::filesystem::create_symlink(p + "nowhere", p + "dangling");
    std::filesystem::create_symlink("missing", p + "gone");
    std::string deep = p;
    while (deep.size() <= 4096) deep += std::string(200, 'd') + "/";
    deep += "data";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string firstErrorLine;  // "" when the standard error stays empty
        std::string firstOutputLine;  // checked when not ""
    };
    const std::vector<Case> cases = {
        {{"--frames", "3", p + "missing.kvk"}, 1, "oru-player: " + p + "missing.kvk: No such file or directory", ""},
        {{"--frames", "3", p + "empty.kvk"}, 1, "oru-player: " + p + "empty.kvk: an empty file, not a pack", ""},
        {{"--frames", "3", p + "random.kvk"}, 1, "oru-player: " + p + "random.kvk: not a pack, or a damaged one", ""},
        {{"--frames", "3", p + "folder.kvk"}, 1, "oru-player: " + p + "folder.kvk: a folder, not a pack", ""},
        {{"--frames", "3", p + "nogame.kvk"}, 1,
         "oru-player: " + p + "nogame.kvk: it holds no game file (Games/<name>.gam)", ""},
        {{"--frames", "3", p + "badgame.kvk"}, 1,
         "oru-player: " + p + "badgame.kvk: its game 'Broken' cannot be loaded", ""},
        {{"--frames", "3", "--app", p + "nopacks"}, 1,
         "oru-player: " + p + "nopacks/OruStartup.kvk: No such file or directory; give a pack (oru-player PACK) or "
                              "the folder of OruStartup.kvk and OruMain.kvk (--app DIR)",
         ""},
        {{"--frames", "3", demo, p + "missing-main.kvk"}, 1,
         "oru-player: " + p + "missing-main.kvk: No such file or directory", ""},
        {{"--frames", "3", "--data", p + "afile/data", demo}, 1,
         "oru-player: " + p + "afile/data: the data folder cannot be made: Not a directory", ""},
        {{"--frames", "3", "--data", p + "loop-a", demo}, 1,
         "oru-player: " + p + "loop-a: the data folder cannot be made: Too many levels of symbolic links", ""},
        {{"--frames", "3", "--data", deep, demo}, 1,
         "oru-player: " + deep + ": the data folder cannot be made: File name too long", ""},
        {{"--frames", "3", "--data", p + "dangling", demo}, 1,
         "oru-player: " + p + "dangling: the data folder cannot be made: it is a symbolic link to the missing " + p +
             "nowhere",
         ""},
        {{"--frames", "3", "--data", p + "gone/data", demo}, 1,
         "oru-player: " + p + "gone/data: the data folder cannot be made: " + p +
             "gone is a symbolic link to the missing " + p + "missing",
         ""},
        {{"--help"}, 0, "", "usage: oru-player [--headless] [--frames N] [--seconds S] [--data DIR] [--app DIR] "
                            "[--quiet | --verbose]"},
        {{"--version"}, 0, "", "oru-player (Oru player) 2.1.4.5"},
        {{"--frames", "2.5", demo}, 2, "oru-player: --frames takes a positive whole number of frames, not '2.5'", ""},
        {{"--frames", "0", demo}, 2, "oru-player: --frames takes a positive whole number of frames, not '0'", ""},
        {{"--frames", "+3", demo}, 2, "oru-player: --frames takes a positive whole number of frames, not '+3'", ""},
        {{"--frames", "99999999999", demo}, 2, "oru-player: --frames takes at most 4294967295 frames, not '99999999999'", ""},
        {{"--frames", "4294967296", demo}, 2, "oru-player: --frames takes at most 4294967295 frames, not '4294967296'", ""},
        {{"--seconds", "1000000000", demo}, 2,
         "oru-player: --seconds takes at most 315360000 seconds (ten years), not '1000000000'", ""},
        {{"--frames", "3", demo, "http://127.0.0.1:1/a\x01b.kvk"}, 1,
         "oru-player: http://127.0.0.1:1/a: the main pack cannot be handed to the start-up game: the URI holds a "
         "control character",
         ""},
        {{"--seconds", "0x10", demo}, 2, "oru-player: --seconds takes a positive decimal number of seconds, not '0x10'", ""},
        {{"--seconds", "0", demo}, 2, "oru-player: --seconds takes a positive decimal number of seconds, not '0'", ""},
        {{"--seconds", "1e3", demo}, 2, "oru-player: --seconds takes a positive decimal number of seconds, not '1e3'", ""},
        {{"--seconds", "-1", demo}, 2, "oru-player: --seconds takes a positive decimal number of seconds, not '-1'", ""},
        {{"--frames"}, 2, "oru-player: --frames needs a value", ""},
        {{"--colour", demo}, 2, "oru-player: unknown option '--colour'", ""},
        {{demo, demo, demo}, 2, "oru-player: too many packs: '" + demo + "' (at most a start-up pack and a main pack)", ""},
        {{"--frames", "3", "--seconds", "60", "--quiet", demo}, 0, "", ""},
        {{"--frames", "3", "--quiet", "--", demo}, 0, "", ""},
        {{"--frames", "3", "--", "--missing.kvk"}, 1, "oru-player: " + p + "--missing.kvk: No such file or directory", ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& arg : c.args) name += arg + " ";
        SCOPED_TRACE(name);
        const ProgramRun run = Player(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(FirstLine(run.err), c.firstErrorLine) << run.err;
        if (!c.firstOutputLine.empty()) {
            EXPECT_EQ(FirstLine(run.out), c.firstOutputLine);
        }
        if (c.status == 2) {
            EXPECT_NE(run.err.find("Try 'oru-player --help'"), std::string::npos);
        }
    }
}

TEST_F(ShellProgramTest, ScriptErrorsAreToldOnceWithTheirPlaceWhileTheGameGoesOn) {
    const std::string content = m_folder / "game";
    const std::string scripts = content + "/Resources/Scripts/";
    FileTesting::WriteBytes(scripts + "Runner_Handler_onInit.lub",
                            FileTesting::Bytes("function Runner.onInit ( )\n    log.message ( \"Runner: onInit\" )\nend\n"));
    FileTesting::WriteBytes(scripts + "Runner_Handler_onEnterFrame.lub",
                            FileTesting::Bytes("function Runner.onEnterFrame ( )\n"
                                               "    log.message ( \"Runner: frame\" )\n"
                                               "    local missing = nil\n"
                                               "    missing.field = 1\n"
                                               "end\n"));
    FileTesting::WriteBytes(scripts + "Broken_Handler_onInit.lub",
                            FileTesting::Bytes("function Broken.onInit ( )\n    x = = 1\nend\n"));
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(DemoTools::BuildGamePack(content, m_folder / "game.kvk", "Errors", skipped, error)) << error;

    const ProgramRun run = Player({"--frames", "12", m_folder / "game.kvk"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Runner: frame"), 10u) << "every frame after the first runs the failing handler";
    EXPECT_EQ(CountOf(log, "LUA Error ! In 'Runner.onEnterFrame' : Runner_Handler_onEnterFrame:4: attempt to index "
                           "local 'missing' (a nil value)\n"),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "LUA Error ! Unable to load buffer\n"), 1u);
    EXPECT_EQ(CountOf(log, "Broken_Handler_onInit:2: unexpected symbol near '='\n"), 1u);
    EXPECT_EQ(CountOf(log, "Failed Registering AIModel 'Broken'\n"), 1u);
    // The console shows the errors too.
    EXPECT_EQ(CountOf(run.out, "Runner_Handler_onEnterFrame:4:"), 1u);
}

// A game turns the ad banner on, off and on again through the "AdMob" model's "onSetVisible" (a number
// between is no visibility): each time it comes on, the tick after the frame answers once that there is no
// ad service; while it stays on, or off, nothing more is said.
TEST_F(ShellProgramTest, TheAdBannerIsAnsweredNotAvailableOnceEachTimeTheGameTurnsItOn) {
    const std::string game = OneScriptGame(
        m_folder / "ads", "Ads_Handler_onEnterFrame",
        "function Ads.onEnterFrame ( )\n"
        "    nFrame = ( nFrame or 0 ) + 1\n"
        "    local hUser = application.getCurrentUser ( )\n"
        "    local bVisible = nil\n"
        "    if nFrame == 1 or nFrame == 6 then bVisible = true elseif nFrame == 3 then bVisible = false end\n"
        "    if nFrame == 4 then user.sendEvent ( hUser, \"AdMob\", \"onSetVisible\", 1 ) end\n"
        "    if bVisible ~= nil then\n"
        "        log.message ( \"Ads: visible \" .. tostring ( bVisible ) )\n"
        "        user.sendEvent ( hUser, \"AdMob\", \"onSetVisible\", bVisible )\n"
        "    end\n"
        "end\n",
        "Ads");
    ASSERT_FALSE(game.empty());
    const ProgramRun run = Player({"--frames", "12", game});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> said;
    for (const std::string& line : FileTesting::Lines(Log()))
        if (line.find("Ads: ") != std::string::npos || line.find("AdMob") != std::string::npos) said.push_back(LogText(line));
    const std::vector<std::string> expected = {"Ads: visible true", "AdMob: ad banner not available",
                                               "Ads: visible false", "Ads: visible true",
                                               "AdMob: ad banner not available"};
    EXPECT_EQ(said, expected) << Log();
    EXPECT_EQ(CountOf(run.out, "AdMob: ad banner not available\n"), 2u) << run.out;
}

TEST_F(ShellProgramTest, AGameWhoseScriptsAreLua50ByteCodeRuns) {
    // The handlers are Lua 5.0 byte code as the system's tool chain compiles them; the model's function is
    // a program compiled by the Lua 5.0 compiler, whose chunk prints when the model is registered.
    const std::string content = m_folder / "game";
    const std::string scripts = content + "/Resources/Scripts/";
    FileTesting::WriteBytes(scripts + "Hero_Handler_onInit.lub",
                            FileTesting::Bytes(TestSupport::LUA50LogHandler("Hero", "onInit", "Hero: onInit")));
    FileTesting::WriteBytes(scripts + "Hero_Handler_onEnterFrame.lub",
                            FileTesting::Bytes(TestSupport::LUA50LogHandler("Hero", "onEnterFrame", "Hero: frame")));
    const std::string programs = TestSupport::LUA50Data();
    std::filesystem::copy_file(programs + "chunks/ai_model.32.lub", scripts + "Hero_Function_model.lub");
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(DemoTools::BuildGamePack(content, m_folder / "game.kvk", "Legacy", skipped, error)) << error;

    const ProgramRun run = Player({"--frames", "6", m_folder / "game.kvk"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Hero: onInit"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Hero: frame"), 4u) << log;
    EXPECT_EQ(CountOf(log, "LUA Error"), 0u) << log;
    EXPECT_NE(run.out.find(FileTesting::ReadText(programs + "expected/ai_model.txt")), std::string::npos) << run.out;
}

// SIGHUP comes when the terminal of the player is closed.
TEST_F(ShellProgramTest, SigtermSigintAndSighupEndTheRunThroughTheNormalShutdown) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", demo}, m_folder.Path());
        ASSERT_GT(pid, 0);
        // No limit: it runs until the signal. Wait until the game runs (bounded, so a broken player fails).
        bool running = false;
        for (int i = 0; i < 1200 && !running; ++i) {
            running = Log().find("Demo: entered the scene DemoScene") != std::string::npos;
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(running);
        ASSERT_EQ(kill(pid, signal), 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0);
        EXPECT_GE(seconds, 0.0) << "the signal did not end the run";
        const std::vector<std::string> lines = FileTesting::Lines(Log());
        ASSERT_GE(lines.size(), 6u);
        // The shutdown lines close the log: the player and its scene go, then the models.
        std::vector<std::string> tail;
        for (size_t i = lines.size() - 6; i < lines.size(); ++i) tail.push_back(LogText(lines[i]));
        EXPECT_EQ(tail[4], "Unregistered AIModel 'Demo'");
        EXPECT_EQ(tail[5], "Unregistered All AIModels");
        EXPECT_NE(std::find(tail.begin(), tail.end(), "Destroyed player 0"), tail.end());
        EXPECT_NE(std::find_if(tail.begin(), tail.end(),
                               [](const std::string& t) { return t.rfind("Average FPS : ", 0) == 0; }),
                  tail.end());
        EXPECT_NE(Log().find("Stopped by signal " + std::to_string(signal)), std::string::npos);
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
        const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
        EXPECT_EQ(CountOf(out, " frames in "), 1u) << "no summary line: " << out;
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
    }
}

// A game's download from a server whose connection never completes (its accept queue full) holds neither
// its frames, nor its download on another channel, nor a stop: the other file arrives while the connection
// is still under way, and SIGTERM then ends the run through the normal shutdown, status 0. Before, the HTTP
// worker held the manager's mutex for the whole connection wait (10 s), and the frame that started the
// other download waited for it: the other file came only once the connection had timed out.
TEST_F(ShellProgramTest, AServerThatNeverCompletesTheConnectionHoldsNeitherTheFramesNorAStop) {
    TestSupport::StalledListener stalled;
    ASSERT_NE(stalled.Port(), 0);
    TestSupport::TestHTTPServer server([](const std::string&) { return TestSupport::TestHTTPServer::OK("<b/>"); });
    const std::string never = "http://127.0.0.1:" + std::to_string(stalled.Port()) + "/never.xml";
    const std::string game = OneScriptGame(
        m_folder / "fetcher", "Fetcher_Handler_onEnterFrame",
        "function Fetcher.onEnterFrame ( )\n"
        "    frames = ( frames or 0 ) + 1\n"
        "    if frames == 1 then application.setOption ( application.kOptionNetworkStreams, 2 ) end\n"
        "    if frames == 2 then cache.addFile ( \"never.xml\", \"" + never + "\" ) end\n"
        "    if frames == 4 then cache.addFile ( \"b.xml\", \"" + server.URL("/b.xml") + "\" ) end\n"
        "    if frames > 4 and not told and cache.getFileStatus ( \"b.xml\" ) == 1 then\n"
        "        told = true\n"
        "        log.message ( \"Fetcher: b.xml arrived, never.xml \" .. cache.getFileStatus ( \"never.xml\" ) )\n"
        "    end\n"
        "end\n",
        "Fetcher");
    ASSERT_FALSE(game.empty());
    std::filesystem::remove_all(m_folder / "data");
    const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitForLog("Fetcher: b.xml arrived"));
    EXPECT_GT(stalled.Waiting(), 0) << "the connection is no longer under way";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0);
    EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Fetcher: b.xml arrived, never.xml 0\n"), 1u) << log;
    EXPECT_NE(log.find("Stopped by signal 15"), std::string::npos);
    EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion="), std::string::npos);
}

// A game whose look-up of a host name no name server ever answers holds neither its frames nor a stop, for
// every worker that looks names up: the HTTP worker (a file of the cache, which xml.receive fetches the same
// way; an authentication; a pack launched by http://) and the binary protocol's (a game server). SIGTERM,
// while the look-up is under way, ends the run through the normal shutdown, status 0, the configuration
// saved; a game server set anew meanwhile is reached at once. Before, the HTTP worker waited in the look-up
// and the shutdown waited for it without a bound (the stop's watchdog ended the run 30 s later, status 1,
// nothing saved), and the binary worker's switch to another server waited 2 s, then never tried it.
TEST_F(ShellProgramTest, ALookUpThatNoNameServerAnswersHoldsNeitherTheFramesNorAStop) {
    TestSupport::KVBINTestPeer peer;
    const std::string other = "127.0.0.1:" + std::to_string(peer.Port());
    struct Case {
        const char* name;
        std::string call;  // at frame 2
        std::string host;  // the name looked up
        bool otherServer;  // another game server set at frame 60
    };
    const Case cases[] = {
        {"a file of the cache", "cache.addFile ( \"f.xml\", \"http://files.silent/f.xml\" )", "files.silent", false},
        {"an authentication", "network.authenticate ( \"http://auth.silent/in\", \"me\", \"pw\" )", "auth.silent",
         false},
        {"a pack launched by http://", "system.launch ( \"http://packs.silent/next.kvk\", \"none\" )", "packs.silent",
         false},
        {"a game server", "network.setCurrentServer ( \"game.silent:5354\" )", "game.silent", false},
        {"a game server, then another", "network.setCurrentServer ( \"game.silent:5354\" )", "game.silent", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = OneScriptGame(
            m_folder / "looker", "Looker_Handler_onEnterFrame",
            "function Looker.onEnterFrame ( )\n"
            "    frames = ( frames or 0 ) + 1\n"
            "    if frames == 2 then " + c.call + " end\n" +
                (c.otherServer ? "    if frames == 60 then network.setCurrentServer ( \"" + other + "\" ) end\n" : "") +
                "    if frames % 50 == 0 then log.message ( \"Looker: frame \" .. frames ) end\n"
                "end\n",
            "Looker");
        ASSERT_FALSE(game.empty());
        std::filesystem::remove_all(m_folder / "data");
        const std::string seen = m_folder / "seen.txt";
        std::filesystem::remove(seen);
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path(),
                                {"LD_PRELOAD=" + TestSupport::SilentNameServerPreload(), "ORU_SILENT_NAMES_SEEN=" + seen});
        ASSERT_GT(pid, 0);
        bool lookingUp = false;
        for (int i = 0; i < 1200 && !lookingUp; ++i) {
            lookingUp = FileTesting::ReadText(seen).find(c.host + "\n") != std::string::npos;
            if (!lookingUp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(lookingUp) << Log();
        // The other server hears the player's announcement (21 bytes).
        if (c.otherServer) {
            EXPECT_TRUE(TestSupport::PumpUntil([&] { return peer.Received(0).size() >= 21; }, [] {})) << Log();
        }
        // The frames go on while the name is looked up.
        EXPECT_TRUE(WaitForLog("Looker: frame 100")) << Log();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0);
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
        const std::string log = Log();
        EXPECT_NE(log.find("Stopped by signal 15"), std::string::npos) << log;
        EXPECT_EQ(log.find("still busy"), std::string::npos) << log;
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion="), std::string::npos);
    }
}

// A game authenticates against a server whose answer names 300,000 servers (15 MB): the answer is read
// while the game's frames go on, the client keeps 1024 servers and tells the rest in one line, and SIGTERM,
// also while the answer is still being read, ends the run through the normal shutdown.
TEST_F(ShellProgramTest, AHugeServerListStopsNeitherTheFramesNorTheShutdown) {
    const int servers = 300000;
    std::string answer = "<C><N>";
    for (int i = 0; i < servers; ++i) answer += "<SS n=\"s" + std::to_string(i) + "\" u=\"10.0.0.1:6000\"/>";
    answer += "</N><U><L idu=\"42\"/></U></C>";
    TestSupport::TestHTTPServer server([&](const std::string&) { return TestSupport::TestHTTPServer::OK(answer); }, 4,
                                       280000);
    const std::string game = OneScriptGame(
        m_folder / "auth", "Auth_Handler_onEnterFrame",
        "function Auth.onEnterFrame ( )\n"
        "    frames = ( frames or 0 ) + 1\n"
        "    if frames == 2 then network.authenticate ( \"" + server.URL("/auth") + "\", \"me\", \"pw\" ) end\n"
        "    if frames % 10 == 0 then\n"
        "        log.message ( \"Auth: frame \" .. frames .. \" status \" .. network.getStatus ( ) )\n"
        "    end\n"
        "end\n",
        "Auth");
    ASSERT_FALSE(game.empty());
    const std::string dropped = "Server list too long: " + std::to_string(servers - 1024) + " dropped";
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "SIGTERM while the answer is read" : "SIGTERM once it was read");
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitForLog(reading ? "Network Environement" : "status 2")) << Log();
        if (!reading) {
            // The game's frames went on between the answer's arrival and its servers' being kept.
            const std::string log = Log();
            const size_t arrived = log.find("Network Environement"), kept = log.find(dropped);
            ASSERT_NE(arrived, std::string::npos);
            ASSERT_NE(kept, std::string::npos);
            EXPECT_LT(log.find("Auth: frame", arrived), kept);
        }
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0);
        EXPECT_GE(seconds, 0.0);
        EXPECT_LT(seconds, 10.0);
        RecordProperty(reading ? "sigterm_while_reading_seconds" : "sigterm_seconds", std::to_string(seconds));
        const std::vector<std::string> lines = FileTesting::Lines(Log());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(LogText(lines[lines.size() - 2]), "Unregistered AIModel 'Auth'");
        EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels");
    }
}

TEST_F(ShellProgramTest, AScriptThatNeverReturnsIsInterruptedBySigintSigtermAndSighup) {
    const std::string game = LoopingGame();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitForLog("Looper: onInit"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the loop
        ASSERT_EQ(kill(pid, signal), 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << "the README's status for a run stopped by a signal";
        RecordProperty(signal == SIGINT ? "sigint_seconds" : signal == SIGTERM ? "sigterm_seconds" : "sighup_seconds",
                       std::to_string(seconds));
        ExpectStoppedLoopingGame();
        EXPECT_NE(Log().find("Stopped by signal " + std::to_string(signal)), std::string::npos);
    }
}

// A run's limit reaches a handler that never returns as a stop signal does: at the end of --seconds, or with
// --frames once the handler has run for the warning time (the frame it holds would never be counted), the
// script is interrupted and named, and the normal shutdown runs; the status is the one of a run that ended
// at its limit.
TEST_F(ShellProgramTest, ARunsLimitInterruptsAHandlerThatNeverReturns) {
    const std::string onInit = LoopingGame();
    const std::string onEnterFrame = OneScriptGame(m_folder / "spinning", "Spinner_Handler_onEnterFrame",
                                                   "function Spinner.onEnterFrame ( )\n"
                                                   "    log.message ( \"Spinner: frame\" )\n"
                                                   "    while true do end\n"
                                                   "end\n",
                                                   "Spinning");
    ASSERT_FALSE(onInit.empty());
    ASSERT_FALSE(onEnterFrame.empty());
    const std::string interruptedInit =
        "!!! LUA Error ! In 'Looper.onInit' : Looper_Handler_onInit:3: interrupted: the player is stopping\n";
    const std::string interruptedFrame = "!!! LUA Error ! In 'Spinner.onEnterFrame' : Spinner_Handler_onEnterFrame:3: "
                                         "interrupted: the player is stopping\n";
    struct Case {
        const char* name;
        std::vector<std::string> limit;
        std::string pack;
        std::string interrupted;  // the handler named once
        std::string model;        // the last model unregistered
        std::string why;          // the player's line on the limit
    } cases[] = {
        {"--seconds, in onInit", {"--seconds", "2"}, onInit, interruptedInit, "Looper",
         "The limit of 2 s was reached while a script ran: the player stops"},
        {"--seconds, in onEnterFrame", {"--seconds", "2"}, onEnterFrame, interruptedFrame, "Spinner",
         "The limit of 2 s was reached while a script ran: the player stops"},
        {"--frames, in onInit", {"--frames", "100"}, onInit, interruptedInit, "Looper",
         "under the limit of 100 frames: the player stops"},
        {"--frames, in onEnterFrame", {"--frames", "100"}, onEnterFrame, interruptedFrame, "Spinner",
         "under the limit of 100 frames: the player stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        std::vector<std::string> args = {kShell, "--headless", "--data", m_folder / "data"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        args.push_back(c.pack);
        const pid_t pid = Start(args, m_folder.Path());
        ASSERT_GT(pid, 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_GE(seconds, 0.0) << "the limit did not end the run";
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, c.interrupted), 1u) << log;
        EXPECT_EQ(CountOf(log, c.why), 1u) << log;
        const std::vector<std::string> lines = FileTesting::Lines(log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(LogText(lines[lines.size() - 2]), "Unregistered AIModel '" + c.model + "'");
        EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels");
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
        const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
        EXPECT_EQ(CountOf(out, " frames in ") + CountOf(out, " frame in "), 1u) << "no summary line: " << out;
    }
}

// A loop that Lua's hooks do not reach by themselves, in a coroutine that the handler resumes, in a finalizer
// (Lua runs finalizers with their hooks off) or in the error handler that a stop's own error calls, meets the
// run's limits and a stop signal as a loop in the handler does: the handler interrupted and named once, the
// normal shutdown and the status of the run's end; with --frames, named once in the warning after 5 s.
TEST_F(ShellProgramTest, ALoopInACoroutineAFinalizerOrAnErrorHandlerMeetsTheLimitsAndTheSignals) {
    const struct Way {
        const char* model;
        const char* body;  // of the model's onInit, after its first line
        int interruptedLine;
        int loopLine;
    } ways[] = {
        {"Coroutiner",
         "    local co = coroutine.create ( function ( ) while true do end end )\n"
         "    coroutine.resume ( co )\n",
         4, 3},
        {"Finalizer",
         "    local p = newproxy ( true )\n"
         "    getmetatable ( p ).__gc = function ( ) while true do end end\n"
         "    p = nil\n"
         "    collectgarbage ( )\n",
         6, 4},
        {"Handler", "    xpcall ( function ( ) while true do end end, function ( m ) while true do end end )\n", 3, 3},
    };
    for (const Way& way : ways) {
        const std::string model = way.model;
        const std::string script = model + "_Handler_onInit";
        const std::string pack = OneScriptGame(m_folder / model, script,
                                               "function " + model + ".onInit ( )\n    log.message ( \"" + model +
                                                   ": onInit\" )\n" + way.body + "end\n",
                                               model);
        ASSERT_FALSE(pack.empty());
        const std::string interrupted = "!!! LUA Error ! In '" + model + ".onInit' : " + script + ":" +
                                        std::to_string(way.interruptedLine) +
                                        ": interrupted: the player is stopping\n";
        // The end of --seconds; with --frames, the handler that has held its frame for the warning time, named
        // in the warning first; a stop signal.
        const struct {
            std::vector<std::string> limit;  // none: SIGTERM
            std::string why;
        } ends[] = {
            {{"--seconds", "3"}, "The limit of 3 s was reached while a script ran: the player stops"},
            {{"--frames", "100"}, "under the limit of 100 frames: the player stops"},
            {{}, "Stopped by signal 15"},
        };
        for (const auto& end : ends) {
            const bool signal = end.limit.empty();
            SCOPED_TRACE(model + (signal ? ", SIGTERM" : ", " + end.limit[0]));
            const std::string log = RunUntilALimitOrASignal(pack, end.limit, model + ": onInit");
            EXPECT_EQ(CountOf(log, interrupted), 1u) << log;
            EXPECT_EQ(CountOf(log, end.why), 1u) << log;
            if (end.limit == std::vector<std::string>{"--frames", "100"}) {
                EXPECT_EQ(CountOf(log, "LUA Warning ! In '" + model + ".onInit' : running for "), 1u) << log;
                EXPECT_EQ(CountOf(log, " s without returning, at " + script + ":" + std::to_string(way.loopLine) + "\n"),
                          1u)
                    << log;
                EXPECT_LT(log.find("LUA Warning !"), log.find(end.why)) << log;
            }
            const std::vector<std::string> lines = FileTesting::Lines(log);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(LogText(lines[lines.size() - 2]), "Unregistered AIModel '" + model + "'");
            EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels");
            EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                      std::string::npos);
        }
    }
}

// A script that runs in the run's shutdown, after the run's stop was cleared, meets the run's limits as a
// handler during the run does: a proxy's finalizer that the close of the game's Lua state runs, or the user
// AI's onApplicationWillQuit, looping for good, is stopped at the end of --seconds (at once when the frames
// have run to it, or when the game quit before it), and with --frames once it has run the warning time; a
// SIGTERM stops it too. The shutdown then goes on to its end.
TEST_F(ShellProgramTest, AScriptThatLoopsInTheShutdownMeetsTheLimitsAndASignal) {
    const std::string finalizer = "    kept = newproxy ( true )\n"
                                  "    getmetatable ( kept ).__gc = function ( ) log.message ( \"Closer: looping\" ) "
                                  "while true do end end\n";
    const struct Row {
        const char* name;
        std::string onInit;  // after its first line
        const char* willQuit;  // the body of onApplicationWillQuit, or null
        std::vector<std::string> limit;  // none: SIGTERM once the loop runs
        std::string why;  // the line of what stopped it ("" for a signal, which the shutdown does not log)
    } rows[] = {
        {"a finalizer, --seconds", finalizer, nullptr, {"--seconds", "3"},
         "The limit of 3 s was reached while a script ran: the player stops"},
        {"a finalizer, --frames", finalizer, nullptr, {"--frames", "30"},
         "in the shutdown under the limit of 30 frames: it is stopped"},
        {"a finalizer after application.quit, --seconds", finalizer + "    application.quit ( )\n", nullptr,
         {"--seconds", "3"}, "The limit of 3 s was reached while a script ran: the player stops"},
        {"a finalizer after application.quit, SIGTERM", finalizer + "    application.quit ( )\n", nullptr, {}, ""},
        {"onApplicationWillQuit, --seconds", "", "log.message ( \"Closer: looping\" ) while true do end",
         {"--seconds", "3"}, "The limit of 3 s was reached while a script ran: the player stops"},
        {"onApplicationWillQuit, --frames", "", "log.message ( \"Closer: looping\" ) while true do end",
         {"--frames", "30"}, "in the shutdown under the limit of 30 frames: it is stopped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string content = m_folder / "closer";
        std::filesystem::remove_all(content);
        if (row.willQuit)
            FileTesting::WriteBytes(content + "/Resources/Scripts/Closer_Handler_onApplicationWillQuit.lub",
                                    FileTesting::Bytes(std::string("function Closer.onApplicationWillQuit ( ) ") +
                                                       row.willQuit + " end\n"));
        const std::string pack = OneScriptGame(content, "Closer_Handler_onInit",
                                               "function Closer.onInit ( )\n    log.message ( \"Closer: onInit\" )\n" +
                                                   row.onInit + "end\n",
                                               "Closer");
        ASSERT_FALSE(pack.empty());
        const std::string log = RunUntilALimitOrASignal(pack, row.limit, "Closer: looping");
        EXPECT_EQ(CountOf(log, "Closer: looping"), 1u) << log;
        if (!row.why.empty()) {
            EXPECT_EQ(CountOf(log, row.why), 1u) << log;
            EXPECT_LT(log.find("Closer: looping"), log.find(row.why)) << log;
        }
        if (row.willQuit) {
            EXPECT_EQ(CountOf(log, "!!! LUA Error ! In 'Closer.onApplicationWillQuit' : "
                                   "Closer_Handler_onApplicationWillQuit:1: interrupted: the player is stopping\n"),
                      1u)
                << log;
        }
        if (row.limit == std::vector<std::string>{"--frames", "30"}) {
            EXPECT_EQ(CountOf(log, " s without returning, at Closer_"), 1u) << log;
        }
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
    }
}

// A game's Lua state is bounded (here at 16 MiB, through ORU_LUA_MEMORY_MIB): a script that takes 1 MiB
// after 1 MiB meets "not enough memory" at the bound, catches it, lets go and goes on, frame after frame;
// the engine's handler calls and log lines go on, and so does the run. Before, the script took 24 MiB more
// every frame without a word.
TEST_F(ShellProgramTest, AScriptAtItsMemoryBoundCatchesTheErrorAndTheGameGoesOn) {
    const std::string pack = OneScriptGame(
        m_folder / "hog", "Hog_Handler_onEnterFrame",
        "function Hog.onEnterFrame ( )\n"
        "    nFrame = ( nFrame or 0 ) + 1\n"
        "    hoard = hoard or { }\n"
        "    local ok, message = pcall ( function ( )\n"
        "        for i = 1, 24 do hoard[#hoard + 1] = string.rep ( 'x', 1048576 ) .. i end\n"
        "    end )\n"
        "    if not ok then\n"
        "        log.message ( \"Hog: frame \" .. nFrame .. \": \" .. message .. \" after \" .. #hoard .. \" MiB\" )\n"
        "        hoard = nil\n"
        "    end\n"
        "    log.message ( \"Hog: frame \" .. nFrame .. \" done\" )\n"
        "end\n",
        "Hog");
    ASSERT_FALSE(pack.empty());
    const ProgramRun run = RunProgram({kShell, "--headless", "--frames", "10", "--data", m_folder / "data", pack},
                                      m_folder, {"ORU_LUA_MEMORY_MIB=16"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string log = Log();
    for (int frame = 1; frame <= 8; ++frame)
        EXPECT_EQ(CountOf(log, "Hog: frame " + std::to_string(frame) + " done\n"), 1u) << log;
    // At most 15 texts of 1 MiB fit below the bound; a frame that met it starts the next hoard afresh.
    EXPECT_GE(CountOf(log, ": not enough memory after "), 4u) << log;
    EXPECT_EQ(CountOf(log, "LUA Error"), 0u) << log;
    EXPECT_EQ(CountOf(run.out, " frames in "), 1u) << run.out;
}

// Under a limit of the address space (`ulimit -v`) the system's memory runs out before the state's bound: a
// script takes all it can, first in texts of 4 MiB (the memory error caught), then in small tables until
// nothing is left, and fails uncaught there. The engine reports that error while nothing is left, the frames
// go on, and once the script has let go (first thing at its fifth call) and a collection has freed the memory
// the game runs on until it quits at its tenth frame. Before, the engine's log line of the error threw
// std::bad_alloc out of the console and the player aborted (status 134). The run has no limit of frames or
// seconds, which would interrupt a frame that holds on for 5 s: filling the memory takes as long as the
// machine takes (longer than that on a loaded one), and the test waits for the game's own end, far past it.
// AddressSanitizer reserves far more address space than such a limit leaves, so this runs in the other builds.
TEST_F(ShellProgramTest, AScriptThatTakesAllTheMemoryLeftUnderUlimitLeavesTheGameRunning) {
    if (TestSupport::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    const std::string pack = OneScriptGame(
        m_folder / "taker", "Taker_Handler_onEnterFrame",
        "function Taker.onEnterFrame ( )\n"
        "    if nFrame == 4 then hoard = nil end\n"
        "    nFrame = ( nFrame or 0 ) + 1\n"
        "    log.message ( \"Taker: frame \" .. nFrame )\n"
        "    if nFrame == 10 then application.quit ( ) end\n"
        "    if nFrame == 3 then\n"
        "        hoard = { }\n"
        "        pcall ( function ( ) while true do hoard[#hoard + 1] = string.rep ( 'x', 4194304 ) .. #hoard end end )\n"
        "        local node = hoard\n"
        "        while true do node.next = { } node = node.next end\n"
        "    end\n"
        "end\n",
        "Taker");
    ASSERT_FALSE(pack.empty());
    // The address space the player takes for the game's first two frames, and 300 MB more: far below the
    // state's bound of 1 GiB.
    const pid_t first = Start({kShell, "--headless", "--frames", "2", "--data", m_folder / "data", pack}, m_folder.Path());
    ASSERT_GT(first, 0);
    uint64_t peakKiB = 0;
    int status = 0;
    while (waitpid(first, &status, WNOHANG) == 0) {
        std::istringstream lines(FileTesting::ReadText("/proc/" + std::to_string(first) + "/status"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("VmPeak:", 0) == 0) peakKiB = std::max<uint64_t>(peakKiB, std::stoull(line.substr(7)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ExitStatus(status), 0);
    ASSERT_GT(peakKiB, 0u);
    std::filesystem::remove_all(m_folder / "data");
    const std::vector<std::string> player = {kShell, "--headless", "--data", m_folder / "data", pack};
    const pid_t taker =
        Start(AfterShellSetUp("ulimit -v " + std::to_string(peakKiB + 300000), player), m_folder.Path());
    ASSERT_GT(taker, 0);
    // Its end is the game's quit; a player still running long past any machine's pace is killed.
    int ended = 0;
    for (int waited = 0; waitpid(taker, &ended, WNOHANG) == 0; waited += 10) {
        if (waited > 5 * TestSupport::kStateWaitMs) {
            kill(taker, SIGKILL);
            waitpid(taker, &ended, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ProgramRun run = {ExitStatus(ended), FileTesting::ReadText(m_folder / "stdout.txt"),
                            FileTesting::ReadText(m_folder / "stderr.txt")};
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "LUA Error ! In 'Taker.onEnterFrame' : not enough memory\n"), 1u) << log;
    // The calls that found nothing left (the fourth and fifth) failed; the others ran.
    for (int frame : {1, 2, 3, 6, 7, 8, 9, 10})
        EXPECT_EQ(CountOf(log, "Taker: frame " + std::to_string(frame) + "\n"), 1u) << log;
    EXPECT_EQ(CountOf(run.out, " frames in "), 1u) << run.out;
}

// The C heap refusing a block that the player's static initialisers ask for (its own, before main: the
// console's outputs, the names of its options), each in turn, alone and with every later one: the player
// answers --version, or ends with its one line and status 1, never an abort. Before, such a block ended it in
// std::terminate (status 134). Runs in builds without AddressSanitizer, whose allocator the refusals cannot
// reach.
TEST_F(ShellProgramTest, EachBlockOfThePlayersStaticInitialisersRefusedInTurnEndsItWithOneLineOrNot) {
    if (TestSupport::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's allocator is not the C heap's";
    const std::vector<std::string> args = {kShell, "--version"};
    TestSupport::LimitedRun clean;
    uint32_t beforeMain = 0;
    TestSupport::CountHeapBlocks(args, m_folder / "clean", clean, TestSupport::CountFrom::kStart, &beforeMain);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_GT(beforeMain, 0u);
    for (uint32_t refused = 1; refused <= beforeMain; ++refused) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            const TestSupport::LimitedRun run = TestSupport::RunWithHeapRefusal(args, refused, later, m_folder / "run",
                                                                                "", TestSupport::CountFrom::kStart);
            if (run.status == 0) {
                EXPECT_EQ(run.out, clean.out);
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.status, 1) << run.err;
                EXPECT_EQ(run.err, "oru-player: Cannot allocate memory\n");
            }
        }
    }
}

// The C heap refusing a block of a whole run of the player on a game that saves its data as it quits, each in
// turn, alone and with every later one: the first blocks from main on (the command line, the pack's URI, the
// data folder, its lock and its paths: WalkHeapRefusals (kStart)) and the last ones (the summary, the shutdown
// and its save: kEnd). The run is whole (status 0, its summary, the data saved as a run without a refusal saves
// it), or it ends with status 1 and its own lines naming the memory (one line when it ends at once; a save that
// the memory kept from being made, or a configuration that could not be read, says so and that it is not saved
// over), the data not saved or saved whole; never a signal. Before, a refused block of the summary, the
// start-up URI, the lock or a path threw std::bad_alloc out of the shell: SIGABRT, the game's
// onApplicationWillQuit and its save never run; a thread's scratch first touched in the shutdown had the C
// library abort on its refused record; and a save that the memory kept from being made ended the run with
// status 0. Each place among those 40 blocks is walked once, at its first block: blocks asked for by the same
// code on the same path (the same caller of the heap, the same calls of the player's own on the way) meet their
// refusal the same way; and the start and the end are two tests. A walk of all 80 blocks in one test started
// the player 160 times, more than a loaded machine runs within a test's limit. Runs in builds without
// AddressSanitizer, whose allocator the refusals cannot reach; Mesa's teardown of the display is spared
// (support/HeapRefusals.c).
void ShellProgramTest::WalkHeapRefusals(RunPart part) {
    const std::string pack = QuitSavingGame(m_folder / "keeper");
    ASSERT_FALSE(pack.empty());
    const std::string data = m_folder / "data";
    const std::vector<std::string> args = {kShell, "--headless", "--frames", "2", "--data", data, pack};
    const auto saved = [&] { return SavedProgress(data); };
    TestSupport::LimitedRun clean;
    std::filesystem::remove_all(data);
    std::vector<std::string> sites;
    const uint32_t blocks =
        TestSupport::CountHeapBlocks(args, m_folder / "clean", clean, TestSupport::CountFrom::kMain, nullptr, &sites);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::vector<uint8_t> whole = saved();
    ASSERT_FALSE(whole.empty()) << Log();
    ASSERT_GT(blocks, 80u);
    ASSERT_EQ(sites.size(), blocks);
    // The first block of each place among the first 40 or the last 40.
    std::vector<uint32_t> chosen;
    std::set<std::string> walked;
    const uint32_t first = part == RunPart::kStart ? 1 : blocks - 39;
    for (uint32_t block = first; block < first + 40; ++block)
        if (walked.insert(sites[block - 1]).second) chosen.push_back(block);
    ASSERT_GE(chosen.size(), 2u);
    for (const uint32_t refused : chosen) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE("block " + std::to_string(refused) + " of " + std::to_string(blocks) +
                         (later ? " and every later one" : " alone"));
            std::filesystem::remove_all(data);
            const TestSupport::LimitedRun run = TestSupport::RunWithHeapRefusal(args, refused, later, m_folder / "run");
            const std::vector<uint8_t> now = saved();
            // A block of the game's save that the heap refused fails that save, told; nothing is saved in part.
            EXPECT_TRUE(now.empty() || now == whole) << now.size() << " bytes saved";
            if (run.status == 0) {
                EXPECT_EQ(CountOf(run.out, " frames in "), 1u) << run.out;
                // A run that ends well saved what the game saves.
                EXPECT_TRUE(now == whole) << Log();
            } else {
                // The end for want of memory in one line, or a file that could not be read or written for it
                // (the configuration's read, then why it is not saved over): each line of the player's own,
                // naming the memory, a whole line.
                EXPECT_EQ(run.status, 1) << run.err;
                ASSERT_FALSE(run.err.empty());
                EXPECT_EQ(run.err.back(), '\n') << run.err;
                std::istringstream lines(run.err);
                for (std::string line; std::getline(lines, line);) {
                    EXPECT_EQ(line.rfind("oru-player: ", 0), 0u) << run.err;
                    EXPECT_NE(line.find("memory"), std::string::npos) << run.err;
                }
            }
        }
    }
}

TEST_F(ShellProgramTest, EachBlockOfTheStartOfARunRefusedInTurnEndsThePlayerWithOneLineOrRunsItWhole) {
    if (TestSupport::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's allocator is not the C heap's";
    WalkHeapRefusals(RunPart::kStart);
}

TEST_F(ShellProgramTest, EachBlockOfTheEndOfARunRefusedInTurnEndsThePlayerWithOneLineOrRunsItWhole) {
    if (TestSupport::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's allocator is not the C heap's";
    WalkHeapRefusals(RunPart::kEnd);
}

std::string FindFile(const std::string& folder, const std::string& name);

// The system refusing each thread start of a whole run of the player in turn (as it does when the address space
// has no room for a thread's stack), alone and with every later one: a thread the run cannot keep its promises
// without (the stop's watchdog, the file manager, the script watchdog) ends it with the one line of memory that
// ran out and status 1, nothing saved over; any other (the particle updater, the video capture and its zones,
// the helper of the sound output's bounded opening, the sound library's own threads) leaves the run to go on
// without it: whole, its summary said, the game's data saved as a run without a refusal saves it. Never a
// signal. Before, the stop's watchdog started with std::thread, whose exception nothing caught: std::terminate,
// SIGABRT (status 134).
TEST_F(ShellProgramTest, EachThreadStartRefusedInTurnEndsThePlayerWithOneLineOrRunsItWithoutTheThread) {
    const std::string content = m_folder / "keeper";
    const std::string pack = OneScriptGame(content, "Keeper_Handler_onInit",
                                           "function Keeper.onInit ( )\n"
                                           "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                                           "    application.setCurrentUserEnvironmentVariable ( \"left\", 7 )\n"
                                           "    log.message ( \"Keeper: saved \", application.saveCurrentUserEnvironment ( ) )\n"
                                           "end\n",
                                           "Keeper");
    ASSERT_FALSE(pack.empty());
    const std::string data = m_folder / "data";
    const std::vector<std::string> args = {kShell, "--headless", "--frames", "3", "--data", data, pack};
    TestSupport::LimitedRun clean;
    std::filesystem::remove_all(data);
    const uint32_t starts = TestSupport::CountThreadStarts(args, m_folder / "clean", clean);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string saved = FindFile(data, "Progress.kvs");
    ASSERT_FALSE(saved.empty()) << Log();
    const std::vector<uint8_t> whole = FileTesting::ReadBytes(saved);
    // The stop's watchdog, the file manager, the script watchdog and the others.
    ASSERT_GE(starts, 4u);
    const std::string ended = "oru-player: Cannot allocate memory: the player ends now without its shutdown: the "
                              "configuration and the game's data are not saved (what was saved before stays as it "
                              "was)\n";
    uint32_t endedRuns = 0, wholeRuns = 0;
    for (uint32_t refused = 1; refused <= starts; ++refused) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE("thread start " + std::to_string(refused) + " of " + std::to_string(starts) +
                         (later ? " and every later one" : " alone"));
            std::filesystem::remove_all(data);
            const TestSupport::LimitedRun run = TestSupport::RunWithThreadRefusal(args, refused, later, m_folder / "run");
            const std::string now = FindFile(data, "Progress.kvs");
            if (run.status == 0) {
                ++wholeRuns;
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(CountOf(run.out, " frames in "), 1u) << run.out;
                ASSERT_FALSE(now.empty()) << Log();
                EXPECT_EQ(FileTesting::ReadBytes(now), whole);
            } else {
                ++endedRuns;
                EXPECT_EQ(run.status, 1) << run.err;
                EXPECT_EQ(run.err, ended);
                EXPECT_TRUE(now.empty()) << now;
            }
        }
    }
    // The first thread is the stop's watchdog's.
    EXPECT_GE(endedRuns, 2u);
    EXPECT_GE(wholeRuns, 1u);
}

// Every C function whose work grows with its arguments (the list in LongScriptCalls.h), called in a loop with
// one that would hold the handler far past any limit, in the game (a model's onInit) and in the shutdown (its
// onApplicationWillQuit, which the end of the run calls): the run ends at the end of --seconds, with --frames
// once the handler has held its frame (or the shutdown) for the warning time (named in the warning at the line
// of the call first), and at a SIGTERM, through the normal shutdown, the handler interrupted and named once,
// the configuration saved. The three runs of a row go side by side.
class LongScriptCallTest : public ShellProgramTest, public ::testing::WithParamInterface<size_t> {
protected:
    void RunTheRow(bool inTheShutdown);
};

void LongScriptCallTest::RunTheRow(bool inTheShutdown) {
    using namespace EngineCore;
    const TestSupport::LongScriptCall& c = TestSupport::kLongScriptCalls[GetParam()];
    if (!TestSupport::LoopRunsInThisBuild(c)) GTEST_SKIP() << "a loop of failing calls overfills ThreadSanitizer's record";
    const std::string content = m_folder / "long";
    ASSERT_TRUE(WriteOwnModelFile(content, "Long", [](AIModel& model) {
        AIVariable pieces, entries, document;
        pieces.SetType(AIVariable::kTypeTable);
        entries.SetType(AIVariable::kTypeHashTable);
        document.SetType(AIVariable::kTypeXML);
        return model.AddVariable(String("tPieces"), pieces) && model.AddVariable(String("hEntries"), entries) &&
               model.AddVariable(String("xDocument"), document) &&
               model.AddHandler(String("onApplicationWillQuit"), 0);
    }));
    const std::string loop = std::string("local tPieces, hEntries, xDocument = this.tPieces ( ), this.hEntries ( ), "
                                         "this.xDocument ( ) ") +
                             c.setUp + " log.message ( \"Long: looping\" ) while true do pcall ( function ( ) " +
                             c.call + " end ) end";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Long_Handler_onApplicationWillQuit.lub",
                            FileTesting::Bytes("function Long.onApplicationWillQuit ( ) " +
                                               std::string(inTheShutdown ? "log.message ( \"Long: quitting\" ) " + loop
                                                                         : "") +
                                               " end\n"));
    const std::string onInit = std::string("function Long.onInit ( )\n    log.message ( \"Long: onInit\" )\n    ") +
                               (c.scene ? "application.setCurrentUserScene ( 'DemoScene' ) " : "") +
                               (inTheShutdown ? "" : loop) + "\nend\n";
    std::string pack;
    if (c.scene) {
        FileTesting::WriteBytes(content + "/Resources/Scripts/Long_Handler_onInit.lub", FileTesting::Bytes(onInit));
        DemoTools::PackFiles scene;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(DemoTools::DemoSceneFiles(scene, error)) << error;
        pack = content + ".kvk";
        ASSERT_TRUE(DemoTools::BuildGamePack(content, pack, "Long", notes, error, scene, {"DemoScene"})) << error;
    } else {
        pack = OneScriptGame(content, "Long_Handler_onInit", onInit, "Long");
    }
    ASSERT_FALSE(pack.empty());
    const std::string handler = inTheShutdown ? "onApplicationWillQuit" : "onInit";
    const std::string line = inTheShutdown ? "Long_Handler_onApplicationWillQuit:1" : "Long_Handler_onInit:3";
    const struct {
        std::vector<std::string> limit;
        bool signal;  // a SIGTERM once the loop runs
        std::string why;  // the line of what stopped it ("" for a signal in the shutdown, which is not logged)
    } ends[] = {
        {{"--seconds", "1"}, false, "The limit of 1 s was reached while a script ran: the player stops"},
        {{"--frames", inTheShutdown ? "30" : "100"}, false,
         inTheShutdown ? "in the shutdown under the limit of 30 frames: it is stopped"
                       : "under the limit of 100 frames: the player stops"},
        {inTheShutdown ? std::vector<std::string>{"--frames", "30"} : std::vector<std::string>{}, true,
         inTheShutdown ? "" : "Stopped by signal 15"},
    };
    // The signal comes once the set-up is done, well inside the calls.
    const std::vector<pid_t> pids =
        SignalTheLastOfRunsOnceTheLogSays(pack, {ends[0].limit, ends[1].limit, ends[2].limit}, "Long: looping");
    for (size_t e = 0; e < 3; ++e) {
        ASSERT_GT(pids[e], 0);
        SCOPED_TRACE(ends[e].signal ? "SIGTERM" : ends[e].limit[0]);
        const std::string run = EndedSideBySideRun(e, pids[e]);
        const std::string log = FileTesting::ReadText(run + "data/OruLog.txt");
        EXPECT_EQ(CountOf(log, "!!! LUA Error ! In 'Long." + handler + "' : " + line +
                                   ": interrupted: the player is stopping\n"),
                  1u)
            << log;
        if (!ends[e].why.empty()) {
            EXPECT_EQ(CountOf(log, ends[e].why), 1u) << log;
        }
        if (ends[e].signal && inTheShutdown) {
            EXPECT_EQ(CountOf(log, "under the limit of 30 frames"), 0u) << log;
        }
        if (e == 1) {
            EXPECT_EQ(CountOf(log, "LUA Warning ! In 'Long." + handler + "' : running for "), 1u) << log;
            EXPECT_EQ(CountOf(log, " s without returning, at " + line + "\n"), 1u) << log;
            EXPECT_LT(log.find("LUA Warning !"), log.find(ends[e].why)) << log;
        }
        const std::vector<std::string> lines = FileTesting::Lines(log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels");
        EXPECT_NE(FileTesting::ReadText(run + "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"), std::string::npos);
    }
}

TEST_P(LongScriptCallTest, EndsAtTheLimitsAndASignalNamedInTheWarning) { RunTheRow(false); }

TEST_P(LongScriptCallTest, EndsInTheShutdownAtTheLimitsAndASignalNamedInTheWarning) { RunTheRow(true); }

// A test's name for a row of a table: the letters and digits of its name.
std::string RowName(const char* name) {
    std::string letters;
    for (const char* c = name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) letters += *c;
    return letters;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, LongScriptCallTest,
                         ::testing::Range<size_t>(0, std::size(TestSupport::kLongScriptCalls)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return RowName(TestSupport::kLongScriptCalls[info.param].name);
                         });

// The engine's own work over what a script made or queued (the list in LongScriptCalls.h), made in the game's
// onInit (or, where a handler could not make it in its time on a slow machine, a part in each of the first
// frames): the frames, a restart or the scene left go over it in the game, and the end of the run takes it.
// The run ends at the end of --seconds, with --frames, and at a SIGTERM that comes once it is made, through
// the normal shutdown, with status 0 and the configuration saved. Before, each of them held the frame or the
// shutdown for minutes where no stop reached it, and the stop's watchdog ended the run after its grace
// (status 1, nothing saved). The three runs of a row go side by side.
class LongEngineWorkTest : public ShellProgramTest, public ::testing::WithParamInterface<size_t> {
protected:
    void RunTheRow(bool inTheGame);
};

void LongEngineWorkTest::RunTheRow(bool inTheGame) {
    const TestSupport::LongEngineWork& w = TestSupport::kLongEngineWork[GetParam()];
    if (inTheGame && w.atTheEnd) GTEST_SKIP() << "made at the end";
    // At the end, a row runs as in the game when it queues nothing, and as an earlier row that makes the same.
    if (!inTheGame && !*w.queue && !w.atTheEnd) GTEST_SKIP() << "the same run as in the game";
    for (size_t row = 0; !inTheGame && !w.atTheEnd && row < GetParam(); ++row)
        if (std::string(TestSupport::kLongEngineWork[row].make) == w.make && !TestSupport::kLongEngineWork[row].atTheEnd)
            GTEST_SKIP() << "the same run as row " << row;
    const std::string content = m_folder / "long";
    const std::string made = " log.message ( \"Long: made\" ) end\n";
    const std::string queued = std::string(" ") + (inTheGame ? w.queue : "");
    // A row made over frames makes a part in each of its first frames and queues its work in the last.
    const std::string onInit = std::string("function Long.onInit ( ) ") +
                               (w.frames > 0 ? std::string("nPart = 0 end\n")
                                             : (w.atTheEnd ? std::string(w.queue) : w.make + queued) + made);
    const std::string parts = w.frames > 0 ? "if nPart < " + std::to_string(w.frames) + " then nPart = nPart + 1 " + w.make +
                                                 " if nPart == " + std::to_string(w.frames) + " then " + queued +
                                                 " log.message ( \"Long: made\" ) end end "
                                           : std::string();
    FileTesting::WriteBytes(content + "/Resources/Scripts/Long_Handler_onInit.lub", FileTesting::Bytes(onInit));
    FileTesting::WriteBytes(content + "/Resources/Scripts/Long_Handler_onApplicationWillQuit.lub",
                            FileTesting::Bytes("function Long.onApplicationWillQuit ( ) " +
                                               (w.atTheEnd ? std::string(w.make) + made : std::string(" end\n"))));
    FileTesting::WriteBytes(content + "/Resources/Scripts/Long_Handler_onEnterFrame.lub",
                            FileTesting::Bytes("function Long.onEnterFrame ( ) " + parts +
                                               "if nRestartIn then nRestartIn = nRestartIn - 1 "
                                               "if nRestartIn == 0 then nRestartIn = nil application.restart ( ) end "
                                               "end end\n"));
    FileTesting::WriteBytes(content + "/Resources/Scripts/Piece_Handler_onNothing.lub",
                            FileTesting::Bytes("function Piece.onNothing ( ) end\n"));
    ASSERT_TRUE(WriteObjectModelFiles(content));
    DemoTools::PackFiles scene;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(DemoTools::DemoSceneFiles(scene, error)) << error;
    const std::string pack = content + ".kvk";
    ASSERT_TRUE(DemoTools::BuildGamePack(content, pack, "Long", notes, error, scene, {"DemoScene"})) << error;
    // The third run is signalled once the row's Lua has made what the work goes over (made at the end, once
    // the frames have run to their limit). A row that restarts the game makes it all again in each of its
    // frames: a few frames are what the limit needs to show, after those a row takes to make what it needs.
    const std::string frames = std::to_string(10 + w.frames);
    const std::vector<std::vector<std::string>> ends = {
        {"--seconds", "2"}, {"--frames", frames}, w.atTheEnd ? std::vector<std::string>{"--frames", frames} : std::vector<std::string>{}};
    const std::vector<pid_t> pids = SignalTheLastOfRunsOnceTheLogSays(pack, ends, "Long: made");
    for (size_t e = 0; e < 3; ++e) {
        SCOPED_TRACE(e == 2 ? "SIGTERM" : ends[e][0]);
        ASSERT_GT(pids[e], 0);
        const std::string run = EndedSideBySideRun(e, pids[e]);
        const std::string log = FileTesting::ReadText(run + "data/OruLog.txt");
        // What a row makes of the game's object models is made.
        EXPECT_EQ(CountOf(log, "Cannot load object model"), 0u) << log;
        if (e == 2) {
            EXPECT_GE(CountOf(log, "Long: made\n"), 1u) << log;
            // A signal that comes in the shutdown is not logged.
            if (!w.atTheEnd) {
                EXPECT_EQ(CountOf(log, "Stopped by signal 15"), 1u) << log;
            }
        }
        // The shutdown ran to its end after the frames (counted lines of the players that restarts made and
        // destroyed may follow it).
        const size_t frames = log.rfind(" frames in ");
        ASSERT_NE(frames, std::string::npos) << log;
        EXPECT_NE(log.find("Unregistered All AIModels", frames), std::string::npos) << log;
        EXPECT_NE(FileTesting::ReadText(run + "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"), std::string::npos);
    }
}

TEST_P(LongEngineWorkTest, EndsAtTheLimitsAndASignalInTheGame) { RunTheRow(true); }

TEST_P(LongEngineWorkTest, EndsAtTheLimitsAndASignalAtTheEnd) { RunTheRow(false); }

INSTANTIATE_TEST_SUITE_P(EveryWork, LongEngineWorkTest,
                         ::testing::Range<size_t>(0, std::size(TestSupport::kLongEngineWork)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return RowName(TestSupport::kLongEngineWork[info.param].name);
                         });

TEST_F(ShellProgramTest, ClosingTheWindowOfAScriptThatNeverReturnsEndsTheRun) {
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    double seconds = 0;
    EXPECT_EQ(RunAndActOnTheWindow(LoopingGame(), "Looper: onInit", ShellTesting::CloseWindowNamed, seconds), 0);
    RecordProperty("close_seconds", std::to_string(seconds));
    ExpectStoppedLoopingGame();
    EXPECT_EQ(Log().find("Stopped by signal"), std::string::npos);
}

// Whether a process's main thread waits in poll() (where the X library waits for its display to read or
// answer) in each of several looks, with no frame logged in between.
bool MainThreadWaitsInPoll(pid_t pid) {
    for (int look = 0; look < 5; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string call = FileTesting::ReadText("/proc/" + std::to_string(pid) + "/syscall");
        const long number = std::atol(call.c_str());
        bool polls = false;
#ifdef SYS_poll
        polls = polls || (call != "running\n" && number == SYS_poll);
#endif
        polls = polls || (call != "running\n" && number == SYS_ppoll);
        if (!polls) return false;
    }
    return true;
}

// Whether the main thread of pid comes to wait for the display within a minute (a player that never waits
// fails the caller's expectation rather than holding the test).
bool WaitsForTheDisplay(pid_t pid) {
    for (int i = 0; i < 600; ++i) {
        if (MainThreadWaitsInPoll(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A display that stops answering in the middle of a run (its server stopped: the connection stays open and
// nothing on it is answered, as when a forwarded connection drops): the main thread waits inside the X
// library, where no signal reaches it. A stop signal still ends the run within seconds: one line naming what
// the shutdown would have saved, and status 1.
TEST_F(ShellProgramTest, AStopSignalEndsARunWhoseDisplayStoppedAnswering) {
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(ShellTesting::DemoContentWithFrameProbe(m_folder), m_folder / "demo.kvk",
                                         error))
        << error;
    const pid_t pid =
        Start({kShell, "--window", "--data", m_folder / "data", m_folder / "demo.kvk"}, m_folder.Path());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitForLog(ShellTesting::kProbeFrameLine)) << Log();
    server.Pause();
    // The player's next picture fills the connection, then it waits (bounded, so a player that never waits
    // fails here).
    EXPECT_TRUE(WaitsForTheDisplay(pid)) << "the player never waited for the display";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 1) << "the stop signal did not end the run";
    RecordProperty("stop_seconds", std::to_string(seconds));
    server.Resume();
    EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"),
              "oru-player: stopped by signal 15: the player did not come to its shutdown within 5 s (it waits outside "
              "the game, as for a display that does not answer); it ends now without its shutdown: the "
              "configuration (" +
                  m_folder / "data/OruClient.cfg" + ") and the game's data are not saved and the log not completed\n");
}

// A window that another program destroys (a tool such as `xdotool windowclose`, or a window manager that
// crashes) ends the run as closing it does: the normal shutdown, the summary line and status 0, no X error
// ending the process, both from the frame loop and from a script that never returns.
TEST_F(ShellProgramTest, AWindowDestroyedByAnotherProgramEndsTheRunThroughTheNormalShutdown) {
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    struct Case {
        const char* name;
        std::string pack;
        const char* running;  // the log line that shows the game runs
    } cases[] = {
        {"the demo's frames", m_folder / "demo.kvk", "Demo: entered the scene DemoScene"},
        {"a script that never returns", LoopingGame(), "Looper: onInit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double seconds = 0;
        EXPECT_EQ(RunAndActOnTheWindow(c.pack, c.running, ShellTesting::DestroyWindowNamed, seconds), 0);
        EXPECT_LT(seconds, 30.0) << "the run went on to its limit";
        const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "The window was destroyed by another program: the player stops"), 1u) << log;
        EXPECT_EQ(CountOf(log, " frames in "), 1u) << "no summary line";
        EXPECT_NE(log.find("Destroyed player 0"), std::string::npos);
        const std::vector<std::string> lines = FileTesting::Lines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels") << "the shutdown did not finish";
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
    }
}

// An X authority file of one cookie for any display.
std::vector<uint8_t> XAuthorityEntry() {
    std::vector<uint8_t> entry = {0xFF, 0xFF, 0, 0, 0, 0, 0, 18};  // any family and address, any display
    for (const char c : std::string("MIT-MAGIC-COOKIE-1")) entry.push_back(static_cast<uint8_t>(c));
    entry.push_back(0);
    entry.push_back(16);
    for (uint8_t i = 0; i < 16; ++i) entry.push_back(static_cast<uint8_t>(0x11 * i + 3));
    return entry;
}

// DISPLAY naming a server that is not there: SDL's drivers that show nothing are no window, so the player
// says it runs headless and does (with no line of the Wayland library's on the standard error); asked for
// a window with --window, it stops with one line naming the display that does not answer and status 1
// instead.
TEST_F(ShellProgramTest, AnUnreachableDisplayRunsHeadlessOrEndsTheRunWhenAWindowIsAskedFor) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::string display = TestSupport::DisplayWithNoServer();
    const std::string nowhere = "DISPLAY=" + display;
    TestSupport::SilentXDisplay silent;
    ASSERT_FALSE(silent.Display().empty()) << "no port free for a display";
    const std::string neverAnswers = "DISPLAY=" + silent.Display();
    // An X server that asks for a cookie the player does not have.
    const std::string cookies = m_folder / "cookies";
    FileTesting::WriteBytes(cookies, XAuthorityEntry());
    TestSupport::XvfbServer guarded;
    ASSERT_TRUE(guarded.Start({"-auth", cookies}));
    const std::string refuses = "DISPLAY=" + guarded.Display();
    const std::string noCookie = "XAUTHORITY=" + m_folder / "no-cookies";
    // An authority file that is a FIFO: reading it would wait for a writer for ever.
    const std::string fifo = m_folder / "cookie-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoCookies = "XAUTHORITY=" + fifo;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> variables;
        int status;
        std::string errors;  // the whole standard error
        std::string output;  // a line of the standard output, when not ""
    } cases[] = {
        {"a display that is not there", {}, {nowhere, "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="}, 0, "",
         "No window could be opened: running headless\n"},
        {"a window asked for from a display that is not there", {"--window"},
         {nowhere, "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="}, 1,
         "oru-player: no window could be opened: the display " + display + " does not answer\n", ""},
        {"a display that accepts the connection and never answers", {}, {neverAnswers, "WAYLAND_DISPLAY="}, 0, "",
         "No window could be opened: running headless\n"},
        {"a window asked for from a display that never answers", {"--window"}, {neverAnswers, "WAYLAND_DISPLAY="}, 1,
         "oru-player: no window could be opened: the display " + silent.Display() + " does not answer\n", ""},
        {"a display that refuses the connection", {}, {refuses, noCookie, "WAYLAND_DISPLAY="}, 0, "",
         "No window could be opened: running headless\n"},
        {"a window asked for from a display that refuses the connection", {"--window"},
         {refuses, noCookie, "WAYLAND_DISPLAY="}, 1,
         "oru-player: no window could be opened: the display " + guarded.Display() +
             " refuses the connection (Authorization required, but no authorization protocol specified)\n",
         ""},
        {"a display whose authority file is a FIFO", {}, {refuses, fifoCookies, "WAYLAND_DISPLAY="}, 0, "",
         "No window could be opened: running headless\n"},
        {"a window asked for from a display whose authority file is a FIFO", {"--window"},
         {refuses, fifoCookies, "WAYLAND_DISPLAY="}, 1,
         "oru-player: no window could be opened: the display " + guarded.Display() + " cannot be used: its authority "
             "file " + fifo + " is not a regular file\n",
         ""},
        {"a window asked for without a display", {"--window"}, {"DISPLAY=", "WAYLAND_DISPLAY="}, 1,
         "oru-player: no window could be opened: neither DISPLAY nor WAYLAND_DISPLAY is set\n", ""},
        {"a window and no window", {"--window", "--headless"}, {}, 2,
         "oru-player: --headless and --window exclude each other\nTry 'oru-player --help' for the options.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        std::vector<std::string> args = {kShell, "--frames", "3", "--data", m_folder / "data"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(m_folder / "demo.kvk");
        // Bounded: a player that waits for ever for its display fails.
        const pid_t pid = Start(args, m_folder.Path(), c.variables);
        ASSERT_GT(pid, 0);
        double seconds = 0;
        const int status = WaitAtMostAMinute(pid, seconds);
        const ProgramRun run = {status, FileTesting::ReadText(m_folder / "stdout.txt"),
                                FileTesting::ReadText(m_folder / "stderr.txt")};
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.err, c.errors);
        if (!c.output.empty()) {
            EXPECT_EQ(CountOf(run.out, c.output), 1u) << run.out;
        }
        const std::string log = c.status == 0 ? Log() : std::string();
        EXPECT_EQ(CountOf(log, "Window created"), 0u) << log;
        if (c.status == 0) {
            EXPECT_EQ(CountOf(log, "Offscreen framebuffer in use : 320x480"), 1u) << log;
            EXPECT_EQ(CountOf(run.out, "3 frames in "), 1u) << run.out;
        } else {
            EXPECT_FALSE(std::filesystem::exists(m_folder / "data/OruLog.txt")) << "the client started";
        }
    }
}

// A Unix socket of the test's that WAYLAND_DISPLAY can name, behaving as no compositor does: it takes
// connections and never answers, closes each at once, answers in another protocol, or answers the first
// connection's sync (the player's probe) and never another connection (a compositor that hangs right after a
// client came). A thread of its own takes the connections until the object goes.
class NoWaylandCompositor {
public:
    enum Kind { kSilent, kCloses, kOtherProtocol, kAnswersOnce };
    NoWaylandCompositor(const std::string& path, Kind kind) : m_path(path), m_kind(kind) {
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (m_listener < 0 || pipe2(m_stop, O_CLOEXEC) != 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0) {
            ADD_FAILURE() << "cannot listen on " << path;
            return;
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~NoWaylandCompositor() {
        if (m_thread.joinable()) {
            const char stop = 1;
            EXPECT_EQ(write(m_stop[1], &stop, 1), 1);
            m_thread.join();
        }
        for (const int fd : m_clients) close(fd);
        for (const int fd : {m_listener, m_stop[0], m_stop[1]})
            if (fd >= 0) close(fd);
        unlink(m_path.c_str());
    }
    NoWaylandCompositor(const NoWaylandCompositor&) = delete;
    NoWaylandCompositor& operator=(const NoWaylandCompositor&) = delete;

private:
    void Run() {
        for (;;) {
            pollfd ready[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
            if (ready[1].revents) return;
            if (!(ready[0].revents & POLLIN)) continue;
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (m_kind == kCloses) {
                close(client);
                continue;
            }
            if (m_kind == kOtherProtocol) {
                const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                EXPECT_GT(send(client, answer, sizeof answer - 1, MSG_NOSIGNAL), 0);
            }
            if (m_kind == kAnswersOnce && m_clients.empty()) AnswerTheSync(client);
            m_clients.push_back(client);
        }
    }
    // Reads the display's sync request (12 bytes: object 1, size and opcode 0, the new callback 2) and
    // answers with the callback's done event.
    static void AnswerTheSync(int client) {
        uint32_t request[3];
        size_t got = 0;
        pollfd in = {client, POLLIN, 0};
        while (got < sizeof request && poll(&in, 1, TestSupport::kStateWaitMs) == 1) {
            const ssize_t n = recv(client, reinterpret_cast<char*>(request) + got, sizeof request - got, 0);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        const uint32_t done[3] = {request[2], (12u << 16) | 0u, 1u};
        EXPECT_EQ(send(client, done, sizeof done, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof done));
    }

    std::string m_path;
    Kind m_kind;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_clients;
    std::thread m_thread;
};

// WAYLAND_DISPLAY (without DISPLAY) naming a socket where no compositor answers is treated as an X display
// that does not answer: a bounded wait, one line naming it, then a headless run, or status 1 with --window;
// never a wait for ever or a crash inside SDL's driver.
TEST_F(ShellProgramTest, AWaylandDisplayThatDoesNotAnswerRunsHeadlessOrEndsTheRunWhenAWindowIsAskedFor) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    // A short folder of its own: a socket's path has at most 107 bytes.
    char made[] = "/tmp/oru-wl-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = made;
    struct RemovedAtTheEnd {
        std::string path;
        ~RemovedAtTheEnd() { std::filesystem::remove_all(path); }
    } removed{folder};
    const std::string runtime = "XDG_RUNTIME_DIR=" + folder;
    struct Case {
        const char* name;
        NoWaylandCompositor::Kind kind;
        std::string display;  // WAYLAND_DISPLAY: a name in XDG_RUNTIME_DIR or a path
        std::string told;     // what the player says of it
    } cases[] = {
        {"a compositor that never answers", NoWaylandCompositor::kSilent, "wayland-silent",
         "the Wayland display wayland-silent does not answer"},
        {"a compositor that never answers, by its path", NoWaylandCompositor::kSilent, folder + "/silent",
         "the Wayland display " + folder + "/silent does not answer"},
        {"a socket that closes the connection at once", NoWaylandCompositor::kCloses, "wayland-closes",
         "the Wayland display wayland-closes refuses the connection (it closed the connection)"},
        {"a socket that speaks another protocol", NoWaylandCompositor::kOtherProtocol, "wayland-http",
         "the Wayland display wayland-http refuses the connection (its answer is not Wayland's)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.display[0] == '/' ? c.display : folder + "/" + c.display;
        NoWaylandCompositor compositor(path, c.kind);
        for (const bool window : {false, true}) {
            SCOPED_TRACE(window ? "--window" : "no --window");
            std::filesystem::remove_all(m_folder / "data");
            std::vector<std::string> args = {kShell, "--frames", "3", "--data", m_folder / "data"};
            if (window) args.push_back("--window");
            args.push_back(m_folder / "demo.kvk");
            // Bounded: a player that waits for ever for its display fails.
            const pid_t pid = Start(args, m_folder.Path(), {"DISPLAY", "WAYLAND_DISPLAY=" + c.display, runtime});
            ASSERT_GT(pid, 0);
            double seconds = 0;
            const int status = WaitAtMostAMinute(pid, seconds);
            const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
            const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
            if (window) {
                EXPECT_EQ(status, 1) << out << err;
                EXPECT_EQ(err, "oru-player: no window could be opened: " + c.told + "\n");
            } else {
                EXPECT_EQ(status, 0) << out << err;
                EXPECT_EQ(err, "");
                EXPECT_EQ(CountOf(out, "GLES window: " + c.told + "\n"), 1u) << out;
                EXPECT_EQ(CountOf(out, "No window could be opened: running headless\n"), 1u) << out;
                EXPECT_EQ(CountOf(out, "3 frames in "), 1u) << out;
            }
        }
    }
}

// A data folder that exists but takes no files (its mode, or another owner's folder) would lose every save
// of the run: the player says so in one line naming the folder and the reason, and stops with status 1.
// Root writes into any folder, so as root the player runs without that right (setpriv drops it).
TEST_F(ShellProgramTest, ADataFolderThatCannotBeWrittenEndsWithOneLineNamingIt) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    std::vector<std::string> prefix;
    const bool root = geteuid() == 0;
    if (root) {
        const std::string setpriv = "/usr/bin/setpriv";
        if (::access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "running as root without setpriv to drop its rights";
        prefix = {setpriv, "--bounding-set", "-dac_override"};
        const ProgramRun dropped = RunProgram({setpriv, "--bounding-set", "-dac_override", "/bin/true"}, m_folder);
        if (dropped.status != 0) GTEST_SKIP() << "running as root and setpriv cannot drop its rights: " << dropped.err;
    }
    const std::string readOnly = m_folder / "read-only";
    std::filesystem::create_directories(readOnly);
    ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
    // Another owner's folder: one made for "nobody" as root, else the root folder.
    std::string others = "/";
    if (root) {
        others = m_folder / "others";
        std::filesystem::create_directories(others);
        ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(others.c_str(), 0755), 0);
    }
    for (const std::string& folder : {readOnly, others}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> args = prefix;
        for (const std::string& arg : {kShell, std::string("--headless"), std::string("--frames"), std::string("3"),
                                       std::string("--data"), folder, m_folder / "demo.kvk"})
            args.push_back(arg);
        const ProgramRun run = RunProgram(args, m_folder);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err, "oru-player: " + folder + ": the data folder cannot be written: Permission denied\n");
        EXPECT_EQ(run.out, "");
    }
    chmod(readOnly.c_str(), 0755);
}

// From the second run on a data folder the log file is off: with --quiet the errors of such a run go to the
// standard error, and only then. --help says when the log file is written.
TEST_F(ShellProgramTest, AQuietRunWithoutALogFileShowsItsErrorsOnTheStandardError) {
    ASSERT_FALSE(OneScriptGame(m_folder / "game", "Runner_Handler_onEnterFrame",
                               "function Runner.onEnterFrame ( )\n"
                               "    local missing = nil\n"
                               "    missing.field = 1\n"
                               "end\n",
                               "Errors")
                     .empty());
    const std::string scriptError =
        "LUA Error ! In 'Runner.onEnterFrame' : Runner_Handler_onEnterFrame:3: attempt to index local 'missing' "
        "(a nil value)\n";
    const ProgramRun first = Player({"--quiet", "--frames", "4", m_folder / "game.kvk"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "") << "the log file has the errors of the first run";
    EXPECT_EQ(CountOf(Log(), scriptError), 1u);

    const ProgramRun second = Player({"--quiet", "--frames", "4", m_folder / "game.kvk"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, scriptError);

    const ProgramRun help = RunProgram({kShell, "--help"}, m_folder);
    EXPECT_NE(help.out.find("The log file (OruLog.txt in the data folder) is written while OruClient.cfg there holds "
                            "no settings\n(a new data folder) or holds ShowLog=1."),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("when this run writes no log file, errors\n                 go to the standard error"),
              std::string::npos);
    EXPECT_EQ(help.out.find("the log file has them all"), std::string::npos);
}

TEST_F(ShellProgramTest, ANewcomersScriptsInTheDemoFolderRunAfterTheBuild) {
    const std::string content = m_folder / "demo";
    std::filesystem::copy(kDemo, content, std::filesystem::copy_options::recursive);
    const std::string scripts = content + "/Resources/Scripts/";
    FileTesting::WriteBytes(scripts + "Newcomer_Handler_onInit.lub",
                            FileTesting::Bytes("function Newcomer.onInit ( )\n"
                                               "    log.message ( \"Newcomer: onInit\" )\n"
                                               "    this.sendEvent ( \"onGreet\" )\n"
                                               "    this.Walk ( )\n"
                                               "end\n"));
    FileTesting::WriteBytes(scripts + "Newcomer_Handler_onGreet.lub",
                            FileTesting::Bytes("function Newcomer.onGreet ( )\n"
                                               "    log.message ( \"Newcomer: \" .. this.greeting ( ) )\n"
                                               "end\n"));
    FileTesting::WriteBytes(scripts + "Newcomer_Function_greeting.lub",
                            FileTesting::Bytes("function Newcomer.greeting ( )\n    return \"hello\"\nend\n"));
    FileTesting::WriteBytes(scripts + "Newcomer_State_Walk_onEnter.lub",
                            FileTesting::Bytes("function Newcomer.Walk_onEnter ( )\n"
                                               "    log.message ( \"Newcomer: walking\" )\n"
                                               "end\n"));
    FileTesting::WriteBytes(scripts + "Newcomer_Handler_onEnterFrame.lub",
                            FileTesting::Bytes("function Newcomer.onEnterFrame ( )\n"
                                               "    log.message ( \"Newcomer: frame\" )\n"
                                               "end\n"));
    FileTesting::WriteBytes(scripts + "Notes.lub", FileTesting::Bytes("-- not a script of any model\n"));

    std::filesystem::create_directories(m_folder / "app");
    const ProgramRun build = RunProgram({kBuilder, m_folder / "app", content}, m_folder);
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(FirstLine(build.err), "oru-build: Notes.lub names no model's handler, state or function: packed, unused");

    const ProgramRun run = Player({"--frames", "6", "--app", m_folder / "app"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    for (const char* line : {"Demo: onInit", "Newcomer: onInit", "Newcomer: hello", "Newcomer: walking"})
        EXPECT_EQ(CountOf(log, line), 1u) << line << "\n" << log;
    EXPECT_EQ(CountOf(log, "Newcomer: frame"), 4u);
}

// A state whose scripts define no onLeave could never be left: the builder packs an empty script for each
// callback a state lacks and says so in one line per state, and the game then leaves the state.
TEST_F(ShellProgramTest, TheBuilderCompletesAStateThatLacksCallbacksAndTheGameLeavesIt) {
    const std::string content = m_folder / "doors";
    const std::string scripts = content + "/Resources/Scripts/";
    FileTesting::WriteBytes(scripts + "Door_Handler_onInit.lub",
                            FileTesting::Bytes("function Door.onInit ( )\n    this.Open ( )\nend\n"));
    FileTesting::WriteBytes(scripts + "Door_State_Open_onEnter.lub",
                            FileTesting::Bytes("function Door.Open_onEnter ( )\n    log.message ( \"Door: open\" )\nend\n"));
    FileTesting::WriteBytes(scripts + "Door_State_Open_onLoop.lub",
                            FileTesting::Bytes("function Door.Open_onLoop ( )\n    this.Shut ( )\nend\n"));
    FileTesting::WriteBytes(scripts + "Door_State_Shut_onEnter.lub",
                            FileTesting::Bytes("function Door.Shut_onEnter ( )\n    log.message ( \"Door: shut\" )\nend\n"));
    const std::string log = BuildAndPlay(content,
                                         "oru-build: Door's state Open has no onLeave: an empty one is packed\n"
                                         "oru-build: Door's state Shut has no onLoop or onLeave: empty ones are packed\n",
                                         "8");
    EXPECT_EQ(CountOf(log, "Door: open"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Door: shut"), 1u) << log;
}

// The builder writes its models without variables: a game brings them in a model file of its own, which
// takes the place of the builder's (one line says so), and the game's scripts then use them: a number, a
// string, a table and an XML document.
TEST_F(ShellProgramTest, AGamesOwnModelFileTakesThePlaceOfTheBuildersWithItsVariables) {
    using namespace EngineCore;
    const std::string content = m_folder / "game";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub", FileTesting::Bytes(R"LUA(
function Hero.onInit ( )
    this.nNum ( this.nNum ( ) + 1 )
    table.add ( this.tItems ( ), 5 )
    xml.createFromString ( this.xConfig ( ), "<config/>" )
    local root = xml.getRootElement ( this.xConfig ( ) )
    log.message ( "Hero: " .. this.nNum ( ) .. " " .. this.sName ( ) .. " " .. table.getSize ( this.tItems ( ) ) ..
                  " " .. xml.getElementName ( root ) )
end
)LUA"));
    ASSERT_TRUE(WriteOwnModelFile(content, "Hero", [](AIModel& hero) {
        AIVariable number, name, items, config;
        number.SetNumberValue(7.0f);
        name.SetStringValue(String("Ada"));
        items.SetType(AIVariable::kTypeTable);
        config.SetType(AIVariable::kTypeXML);
        return hero.AddVariable(String("nNum"), number) && hero.AddVariable(String("sName"), name) &&
               hero.AddVariable(String("tItems"), items) && hero.AddVariable(String("xConfig"), config);
    }));

    const std::string log = BuildAndPlay(content,
                                         "oru-build: Resources/AIModels/Hero.aim is the folder's own: packed in place "
                                         "of the model file written from Hero's scripts\n",
                                         "4");
    EXPECT_EQ(CountOf(log, "Hero: 8 Ada 1 config\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "LUA Error"), 0u) << log;
}

// A game whose content folder holds its movie, built by oru-build: the overlay and a HUD movie component
// play it from the pack, while the script changes the component's movie settings every frame (its colour
// key set to another colour, or dropped, and play asked again) until the movie has played to its end. The
// ThreadSanitizer run of the suite runs its own player here: the settings change while the movie's thread
// decodes the pictures that the overlay shows.
TEST_F(ShellProgramTest, MoviesOfABuiltGamePlayFromItsPackWhileTheirSettingsChangeEveryFrame) {
    const std::string content = m_folder / "cinema";
    MovieTesting::MovieSpec clip;
    clip.fps = 30;
    for (int i = 0; i < 90; ++i) clip.frames.push_back({{uint8_t(60 + 2 * i), 90, 160}, {200, 128, 128}});
    FileTesting::WriteBytes(content + "/Resources/Movies/Clip.ogg", MovieTesting::EncodeMovie(clip));
    FileTesting::WriteBytes(content + "/Resources/Scripts/Viewer_Handler_onInit.lub", FileTesting::Bytes(R"LUA(
function Viewer.onInit ( )
    local bOverlay = application.playOverlayMovie ( "Clip" )
    local hMovie = hud.newComponent ( application.getCurrentUser ( ), hud.kComponentTypeMovie, "movie" )
    local bClip = hud.setMovieClip ( hMovie, "Clip" )
    log.message ( "Viewer: playOverlayMovie " .. tostring ( bOverlay ) )
    log.message ( "Viewer: setMovieClip " .. tostring ( bClip ) )
    if not bClip then application.quit ( ) end
end
)LUA"));
    FileTesting::WriteBytes(content + "/Resources/Scripts/Viewer_Handler_onEnterFrame.lub", FileTesting::Bytes(R"LUA(
function Viewer.onEnterFrame ( )
    local hMovie = hud.getComponent ( application.getCurrentUser ( ), "movie" )
    if hud.getMoviePlaybackProgress ( hMovie ) >= 255 then
        log.message ( "Viewer: played" )
        application.quit ( )
        return
    end
    local nCursor = hud.getMoviePlaybackCursor ( hMovie )
    if nCursor % 300 < 100 then
        hud.setMovieTransparentColor ( hMovie, 0, 0, 0, -1 )
    else
        hud.setMovieTransparentColor ( hMovie, nCursor % 256, 255 - nCursor % 256, 128, nCursor % 40 )
    end
    hud.playMovie ( hMovie )
end
)LUA"));
    const ProgramRun build = RunProgram({kBuilder, m_folder / "app", content}, m_folder);
    ASSERT_EQ(build.status, 0) << build.err;
    const ProgramRun run = Player({"--seconds", "60", "--app", m_folder / "app"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    for (const char* line : {"Viewer: setMovieClip true\n", "Viewer: playOverlayMovie true\n", "Viewer: played\n"})
        EXPECT_EQ(CountOf(log, line), 1u) << line << log;
    EXPECT_EQ(CountOf(log, "Error while opening movie"), 0u) << log;
}

// The two packs hold one game, built once: OruMain.kvk is OruStartup.kvk's copy, byte for byte, also when
// the output folder is the content folder. The builder says it wrote each and gives its notes once.
TEST_F(ShellProgramTest, TheBuilderWritesOneGameUnderBothPackNames) {
    const std::string content = m_folder / "game";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Door_Handler_onInit.lub",
                            FileTesting::Bytes("function Door.onInit ( )\nend\n"));
    FileTesting::WriteBytes(content + "/Resources/Scripts/Notes.lub", FileTesting::Bytes("-- no model's\n"));
    for (const std::string& out : {m_folder / "out", content}) {
        SCOPED_TRACE(out);
        const ProgramRun build = RunProgram({kBuilder, out, content}, m_folder);
        ASSERT_EQ(build.status, 0) << build.err;
        EXPECT_EQ(build.out, "oru-build: wrote " + out + "/OruStartup.kvk\noru-build: wrote " + out + "/OruMain.kvk\n");
        EXPECT_EQ(build.err, "oru-build: Notes.lub names no model's handler, state or function: packed, unused\n");
        const std::vector<uint8_t> startup = FileTesting::ReadBytes(out + "/OruStartup.kvk");
        EXPECT_FALSE(startup.empty());
        EXPECT_TRUE(startup == FileTesting::ReadBytes(out + "/OruMain.kvk")) << "the packs differ";
    }
}

TEST_F(ShellProgramTest, CmakeInstallPutsTheThreeProgramsAndTheReadmeUnderThePrefix) {
    const std::string prefix = m_folder / "prefix";
    const ProgramRun install =
        RunProgram({PLAYER_CMAKE_COMMAND, "--install", PLAYER_BINARY_DIR, "--prefix", prefix}, m_folder);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* program : {"oru-player", "oru-build", "oru-pack"}) {
        const std::string path = prefix + "/bin/" + program;
        EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
    }
    // The README and the documents it links to, which lie beside it as they do in the checkout.
    for (const char* document : {"README.md", "docs/BEHAVIOUR.md", "docs/LUA50.md", "docs/DEVELOPMENT.md"}) {
        SCOPED_TRACE(document);
        const std::string installed = FileTesting::ReadText(prefix + "/share/doc/OruPlayer/" + document);
        EXPECT_FALSE(installed.empty());
        EXPECT_EQ(installed, FileTesting::ReadText(std::string(PLAYER_SOURCE_DIR) + "/" + document));
    }
    const ProgramRun version = RunProgram({prefix + "/bin/oru-player", "--version"}, m_folder);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(FirstLine(version.out), "oru-player (Oru player) 2.1.4.5");
}

// An installed copy holds the demo's packs and content folder under <prefix>/share/OruPlayer and finds them
// from its executable, so the prefix can move: run from a folder away from the checkout, the player with no
// pack runs the demo, and the builder without a content folder builds the installed demo (given one more
// model here, to tell it from the checkout's).
TEST_F(ShellProgramTest, AnInstalledCopyFindsItsDemoUnderThePrefixAfterThePrefixMoves) {
    const std::string prefix = m_folder / "prefix";
    const ProgramRun install =
        RunProgram({PLAYER_CMAKE_COMMAND, "--install", PLAYER_BINARY_DIR, "--prefix", prefix}, m_folder);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string moved = m_folder / "moved";
    std::filesystem::rename(prefix, moved);
    const std::string share = moved + "/share/OruPlayer/";
    for (const char* file : {"OruStartup.kvk", "OruMain.kvk", "demo/Resources/Scripts/Demo_Handler_onInit.lub"})
        EXPECT_TRUE(std::filesystem::is_regular_file(share + file)) << file;

    const ProgramRun demo = RunProgram({moved + "/bin/oru-player", "--headless", "--frames", "3", "--data",
                                        m_folder / "data"}, m_folder);
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(CountOf(Log(), "Demo: entered the scene DemoScene"), 1u) << demo.err;

    FileTesting::WriteBytes(share + "demo/Resources/Scripts/Installed_Handler_onInit.lub",
                            FileTesting::Bytes("function Installed.onInit ( )\n"
                                               "    log.message ( \"Installed: onInit\" )\nend\n"));
    const ProgramRun build = RunProgram({moved + "/bin/oru-build", m_folder / "app"}, m_folder);
    ASSERT_EQ(build.status, 0) << build.err;
    std::filesystem::remove_all(m_folder / "data");
    const ProgramRun game = Player({"--frames", "3", "--app", m_folder / "app"});
    EXPECT_EQ(game.status, 0) << game.err;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Installed: onInit"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Demo: entered the scene DemoScene"), 1u) << log;
}

// A start-up pack that cannot be fetched ends the run without a limit to stop it: one line on the standard
// error naming the URI and why, and status 1, within the HTTP idle limit of 20 seconds (the --seconds
// guard only ends a player that would wait for ever).
TEST_F(ShellProgramTest, APackThatCannotBeFetchedEndsWithOneLineNamingItsURI) {
    TestSupport::RefusingPort refusing;
    // The servers outlive the four runs, however slowly the players start.
    TestSupport::TestHTTPServer missing(
        [](const std::string&) {
            return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        },
        4, 280000);
    TestSupport::TestHTTPServer silent(NoAnswer, 4, 280000);
    struct Case {
        std::string uri;
        std::string reason;
        std::string shown;  // the URI as the line names it, when not as given
    };
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.Port());
    const std::vector<Case> cases = {
        {"https://" + refused + "/game.kvk", "HTTPS is not available (no TLS)", ""},
        {"http://" + refused + "/game.kvk", "Connection refused", ""},
        {missing.URL("/game.kvk"), "the server answered 404 Not Found", ""},
        {silent.URL("/game.kvk"), "no answer within 20 seconds", ""},
        // A password is never printed; the connections here are IPv4 only.
        {"http://ada:secret@" + refused + "/game.kvk", "Connection refused", "http://ada@" + refused + "/game.kvk"},
        {"http://[::1]:" + std::to_string(refusing.Port()) + "/game.kvk", "IPv6 addresses are not supported", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const ProgramRun run = Player({"--seconds", "60", c.uri});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err, "oru-player: " + (c.shown.empty() ? c.uri : c.shown) + ": " + c.reason + "\n");
        EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
        EXPECT_EQ(Log().find("secret"), std::string::npos) << Log();
    }
    EXPECT_EQ(missing.Requests().size(), 1u);
    EXPECT_EQ(silent.Requests().size(), 1u);
}

// A start-up game launches a pack in its second frame. The main pack it was handed, when it cannot be
// fetched, ends the run as the start-up pack does (one line, status 1); any other pack that cannot be fetched
// is told once in the log (without its query) and the game goes on.
TEST_F(ShellProgramTest, ALaunchThatCannotBeFetchedEndsTheRunOnlyForTheMainPack) {
    TestSupport::TestHTTPServer missing(
        [](const std::string&) {
            return TestSupport::TestHTTPServer::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        },
        4, 280000);
    const std::string main = missing.URL("/Main.kvk?key=secret");
    const std::string other = missing.URL("/Other.kvk?key=secret");
    auto launcher = [&](const std::string& name, const std::string& uri) {
        const std::string content = m_folder / name;
        FileTesting::WriteBytes(content + "/Resources/Scripts/Launcher_Handler_onEnterFrame.lub",
                                FileTesting::Bytes("function Launcher.onEnterFrame ( )\n"
                                                   "    frames = ( frames or 0 ) + 1\n"
                                                   "    if frames == 2 then system.launch ( " + uri + ", \"none\" ) end\n"
                                                   "    if frames == 300 then log.message ( \"Launcher: 300 frames\" ) end\n"
                                                   "end\n"));
        std::vector<std::string> skipped;
        std::string error;
        EXPECT_TRUE(DemoTools::BuildGamePack(content, m_folder / (name + ".kvk"), "Launcher", skipped, error)) << error;
        return m_folder / (name + ".kvk");
    };

    const ProgramRun run = Player(
        {"--seconds", "60", launcher("main", "application.getCurrentUserEnvironmentVariable ( \"OruStartUpOptions.PackURI\" )"),
         main});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "oru-player: " + missing.URL("/Main.kvk") + ": the server answered 404 Not Found\n");

    std::filesystem::remove_all(m_folder / "data");
    const pid_t pid = Start({kShell, "--headless", "--seconds", "60", "--data", m_folder / "data",
                             launcher("other", "\"" + other + "\""), missing.URL("/Main.kvk")},
                            m_folder.Path());
    ASSERT_GT(pid, 0);
    // Until the game has gone on well past its launch (bounded, so a player that ended fails at once).
    const bool wentOn = WaitForLogWhileItRuns(pid, "Launcher: 300 frames");
    EXPECT_TRUE(wentOn) << Log();
    if (wentOn) {
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(Wait(pid), 0);
    }
    EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
    EXPECT_EQ(CountOf(Log(), missing.URL("/Other.kvk") + " cannot be fetched: the server answered 404 Not Found\n"), 1u)
        << Log();
    for (const std::string& line : FileTesting::Lines(Log()))
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(missing.Requests().size(), 2u);
}

// A pack that takes a while to arrive shows its progress on the console once a second, then runs.
TEST_F(ShellProgramTest, ADownloadShowsItsProgressThenTheGameRuns) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(m_folder / "demo.kvk");
    const size_t half = pack.size() / 2;
    TestSupport::LoopbackServer server([&](TestSupport::LoopbackConnection& connection) {
        connection.ReadHTTPRequest();
        connection.Write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(pack.size()) + "\r\n\r\n" +
                         std::string(pack.begin(), pack.begin() + static_cast<std::ptrdiff_t>(half)));
        // The second half comes two and a half seconds later.
        connection.ReadAvailable(2500);
        connection.Write(std::string(pack.begin() + static_cast<std::ptrdiff_t>(half), pack.end()));
        connection.WaitForClose();
    }, 1, 120000);
    const std::string uri = "http://127.0.0.1:" + std::to_string(server.Port()) + "/Demo.kvk";
    const ProgramRun run = Player({"--seconds", "20", uri});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string progress =
        "Downloading " + uri + ": " + std::to_string(half) + " of " + std::to_string(pack.size()) + " bytes (";
    EXPECT_GE(CountOf(run.out, progress), 1u) << run.out;
    EXPECT_NE(Log().find("Demo: entered the scene DemoScene"), std::string::npos);
}

// Each tool answers --help and --version on its standard output (the version as the player gives it) and
// refuses an unknown option with one line naming it and status 2, as the player does; the game builder
// refuses a script that does not compile (one line naming it with Lua's message and line, no pack written)
// and makes a missing output folder.
TEST_F(ShellProgramTest, TheToolsAnswerHelpAndTheBuilderRefusesAScriptThatDoesNotCompile) {
    const std::string good = m_folder / "good";
    FileTesting::WriteBytes(good + "/Resources/Scripts/Hello_Handler_onInit.lub",
                            FileTesting::Bytes("function Hello.onInit ( )\n    log.message ( \"hi\" )\nend\n"));
    const std::string bad = m_folder / "bad";
    FileTesting::WriteBytes(bad + "/Resources/Scripts/Hello_Handler_onInit.lub",
                            FileTesting::Bytes("function Hello.onInit ( )\n    log.message ( \"hi\" )\n"
                                               "    local x = = 1\nend\n"));
    FileTesting::WriteBytes(bad + "/Resources/Scripts/Hello_Handler_onTick.lub",
                            FileTesting::Bytes("function Hello.onTick ( )\nend\n"));
    FileTesting::WriteBytes(m_folder / "afile", FileTesting::Bytes("x"));
    const std::string p = m_folder.Path();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string firstOutputLine;  // checked when not ""
        std::string errors;           // the whole standard error
        std::string made;             // a file that must then exist ("": none)
    } cases[] = {
        {"the player's help", {kShell, "--help"}, 0, "usage: oru-player [--headless] [--frames N] [--seconds S] "
                                                     "[--data DIR] [--app DIR] [--quiet | --verbose]", "", ""},
        {"the builder's help", {kBuilder, "--help"}, 0, "usage: oru-build OUT_FOLDER [CONTENT_FOLDER [GAME_NAME]]", "",
         ""},
        {"the pack writer's help", {kPacker, "--help"}, 0,
         "usage: oru-pack -o OUT [-v VERSION] [-k KEY] [-s SUFFIX]... [-C ROOT] INPUT...", "", ""},
        {"the builder's version", {kBuilder, "--version"}, 0, "oru-build (Oru player) 2.1.4.5", "", ""},
        {"the pack writer's version", {kPacker, "--version"}, 0, "oru-pack (Oru player) 2.1.4.5", "", ""},
        {"an unknown option of the player", {kShell, "--colour"}, 2, "",
         "oru-player: unknown option '--colour'\nTry 'oru-player --help' for the options.\n", ""},
        {"an unknown option of the builder", {kBuilder, "--colour", p + "out-unknown", good}, 2, "",
         "oru-build: unknown option '--colour'\nTry 'oru-build --help' for the options.\n", ""},
        {"an unknown option after the builder's folders", {kBuilder, p + "out-unknown", good, "-x"}, 2, "",
         "oru-build: unknown option '-x'\nTry 'oru-build --help' for the options.\n", ""},
        {"an unknown option of the pack writer", {kPacker, "--colour", "-o", p + "out-unknown.kvk", good}, 2, "",
         "oru-pack: unknown option '--colour'\nTry 'oru-pack --help' for the options.\n", ""},
        {"a script that does not compile", {kBuilder, p + "out-bad", bad}, 1, "",
         "oru-build: " + bad + "/Resources/Scripts/Hello_Handler_onInit.lub:3: unexpected symbol near '='\n", ""},
        {"a missing output folder is made", {kBuilder, p + "new/deeper", good}, 0,
         "oru-build: wrote " + p + "new/deeper/OruStartup.kvk", "", p + "new/deeper/OruMain.kvk"},
        {"an output folder that cannot be made", {kBuilder, p + "afile/out", good}, 1, "",
         "oru-build: " + p + "afile/out: the output folder cannot be made: Not a directory\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgram(c.args, m_folder);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (!c.firstOutputLine.empty()) {
            EXPECT_EQ(FirstLine(run.out), c.firstOutputLine);
        }
        EXPECT_EQ(run.err, c.errors);
        if (!c.made.empty()) {
            EXPECT_TRUE(std::filesystem::is_regular_file(c.made)) << c.made;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(p + "out-bad")) << "something written for a broken script";
    EXPECT_FALSE(std::filesystem::exists(p + "out-unknown")) << "something written for a bad command line";
    EXPECT_FALSE(std::filesystem::exists(p + "out-unknown.kvk")) << "something written for a bad command line";
}

// A path from outside that the file system cannot follow (a folder that is a loop of symbolic links, a path
// longer than PATH_MAX, a folder for temporary files that is not there) ends each tool with one line naming
// it with the system's reason, and status 1.
TEST_F(ShellProgramTest, PathsThatCannotBeFollowedEndTheToolsWithOneLine) {
    const std::string p = m_folder.Path();
    const std::string good = p + "good";
    FileTesting::WriteBytes(good + "/Resources/Scripts/Hello_Handler_onInit.lub",
                            FileTesting::Bytes("function Hello.onInit ( )\nend\n"));
    const std::string loop = p + "loop";
    std::filesystem::create_symlink(p + "loop2", loop);
    std::filesystem::create_symlink(loop, p + "loop2");
    std::string tooLong = p + "long";
    while (tooLong.size() <= PATH_MAX) tooLong += "/" + std::string(200, 'x');
    const std::string loopReason = "Too many levels of symbolic links";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> variables;
        std::string error;
    } cases[] = {
        {"the builder's output folder is a loop", {kBuilder, loop, good}, {},
         loop + ": the output folder cannot be made: " + loopReason},
        {"the builder's output folder is too long", {kBuilder, tooLong, good}, {},
         tooLong + ": the output folder cannot be made: File name too long"},
        {"the builder's content folder is a loop", {kBuilder, p + "out", loop}, {},
         "no scripts folder " + loop + "/Resources/Scripts: " + loopReason},
        {"the builder's folder for temporary files is a loop", {kBuilder, p + "out", good}, {"TMPDIR=" + loop},
         "the models could not be written: no scratch folder can be made in " + loop + ": " + loopReason},
        {"the builder's folder for temporary files is missing", {kBuilder, p + "out", good}, {"TMPDIR=" + p + "none"},
         "the models could not be written: no scratch folder can be made in " + p + "none: No such file or directory"},
        {"the pack writer's pack lies in a loop", {kPacker, "-o", loop + "/x.kvk", good}, {},
         "cannot write " + loop + "/x.kvk: " + loopReason},
        {"the pack writer's pack is too long", {kPacker, "-o", tooLong + "/x.kvk", good}, {},
         "cannot write " + tooLong + "/x.kvk: File name too long"},
        {"the pack writer's input is a loop", {kPacker, "-o", p + "x.kvk", loop}, {},
         "cannot read " + loop + ": " + loopReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgram(c.args, m_folder, c.variables);
        EXPECT_EQ(run.status, 1);
        const std::string program = c.args[0] == kBuilder ? "oru-build: " : "oru-pack: ";
        EXPECT_EQ(run.err, program + c.error + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(p + "out"));
    EXPECT_FALSE(std::filesystem::exists(p + "x.kvk"));
}

// Content that cannot be read is named, a file or a folder, with the system's reason, by both tools, and
// nothing is written. Root reads every file, so as root the tools run as "nobody" (through setpriv).
TEST_F(ShellProgramTest, ContentThatCannotBeReadIsNamedWithTheSystemsReason) {
    const bool root = geteuid() == 0;
    std::string why;
    const std::vector<std::string> asUser = AsNobody(m_folder, why);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string content = m_folder / "unr";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hello_Handler_onInit.lub",
                            FileTesting::Bytes("function Hello.onInit ( )\nend\n"));
    FileTesting::WriteBytes(content + "/sub/readable.txt", FileTesting::Bytes("readable"));
    const std::string out = m_folder / "out";
    std::filesystem::create_directories(out);
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    const struct {
        const char* name;
        std::string path;  // made unreadable
        bool folder;
    } cases[] = {
        {"a file in a sub-folder", content + "/sub/deeper/secret.txt", false},
        {"a sub-folder", content + "/sub/locked", true},
        {"a script", content + "/Resources/Scripts/Hello_Handler_onHit.lub", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTesting::WriteBytes(c.folder ? c.path + "/inside.txt" : c.path, FileTesting::Bytes("-- unread\n"));
        ASSERT_EQ(chmod(c.path.c_str(), 0), 0);
        for (const std::vector<std::string>& tool : {std::vector<std::string>{kPacker, "-o", out + "/x.kvk", content},
                                                     std::vector<std::string>{kBuilder, out, content}}) {
            std::vector<std::string> args = asUser;
            args.insert(args.end(), tool.begin(), tool.end());
            const ProgramRun run = RunProgram(args, m_folder);
            EXPECT_EQ(run.status, 1);
            const std::string program = tool[0] == kBuilder ? "oru-build: " : "oru-pack: ";
            EXPECT_EQ(run.err, program + "cannot read " + c.path + ": Permission denied\n");
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(std::filesystem::is_empty(out)) << "something written";
        }
        chmod(c.path.c_str(), 0755);
        std::filesystem::remove_all(c.path);
    }
}

// The log file is written while the configuration holds no settings (the first run) or holds ShowLog=1;
// a later run without it leaves the earlier log as it was and says so on the console, with the way to
// turn it on. Each run ends with its frames and their average time.
TEST_F(ShellProgramTest, ASecondRunSaysTheLogFileIsOffAndTheEarlierLogStaysAsItWas) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const ProgramRun first = Player({"--frames", "3", demo});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(CountOf(first.out, "The log file is off"), 0u);
    EXPECT_EQ(CountOf(first.out, "3 frames in "), 1u) << first.out;
    const std::string log = Log();
    EXPECT_NE(log.find("Demo: onInit"), std::string::npos);

    const ProgramRun second = Player({"--frames", "4", demo});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string data = m_folder / "data";
    EXPECT_EQ(CountOf(second.out, "The log file is off: " + data + "/OruLog.txt is not written by this run (the one "
                                  "there was written by an earlier run, last at "),
              1u)
        << second.out;
    EXPECT_EQ(CountOf(second.out, "Add ShowLog=1 to " + data + "/OruClient.cfg to write it"), 1u);
    EXPECT_EQ(CountOf(second.out, "4 frames in "), 1u);
    EXPECT_EQ(Log(), log) << "the earlier run's log changed";

    FileTesting::WriteBytes(m_folder / "data/OruClient.cfg",
                            FileTesting::Bytes(FileTesting::ReadText(m_folder / "data/OruClient.cfg") + "ShowLog=1\n"));
    const ProgramRun third = Player({"--frames", "5", demo});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(CountOf(third.out, "The log file is off"), 0u);
    EXPECT_EQ(CountOf(Log(), "5 frames in "), 1u) << "this run's log";
}

// A file of the data folder that cannot be written is said once on the standard error, naming it, with
// the system's reason, however many lines or saves meet it. A log file alone leaves the status 0; a
// configuration that could not be saved makes it 1. A damaged configuration is kept beside the new one.
TEST_F(ShellProgramTest, FilesOfTheDataFolderThatCannotBeWrittenAreToldOnce) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::string data = m_folder / "data";
    const std::string damaged = std::string("ShowLog=1\nSoundLevel=40\n") + std::string("\0\x01\x02\n", 4);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a log file on a full disk",
         [&] { std::filesystem::create_symlink("/dev/full", data + "/OruLog.txt"); }, 0,
         "oru-player: " + data + "/OruLog.txt: the log file cannot be written past byte 0: No space left on device\n"},
        {"a folder in place of the log file",
         [&] { std::filesystem::create_directories(data + "/OruLog.txt"); }, 0,
         "oru-player: " + data + "/OruLog.txt: the log file cannot be written by this run: Is a directory\n"},
        {"a folder in place of the configuration",
         [&] { std::filesystem::create_directories(data + "/OruClient.cfg"); }, 1,
         "oru-player: " + data + "/OruClient.cfg: the configuration cannot be read: Is a directory\n"
         "oru-player: " + data + "/OruClient.cfg: the configuration cannot be saved: Is a directory\n"},
        {"a damaged configuration",
         [&] { FileTesting::WriteBytes(data + "/OruClient.cfg", FileTesting::Bytes(damaged)); }, 0,
         "oru-player: " + data + "/OruClient.cfg: the configuration is damaged (it holds bytes that are no text): it "
         "is kept as OruClient.cfg.damaged beside the new one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        c.setUp();
        const ProgramRun run = Player({"--frames", "3", demo});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(CountOf(run.out, "3 frames in "), 1u) << "the game ran: " << run.out;
    }
    EXPECT_EQ(FileTesting::ReadText(data + "/OruClient.cfg.damaged"), damaged);
    EXPECT_NE(FileTesting::ReadText(data + "/OruClient.cfg").find("CurrentVersion=2.1.4.5\n"), std::string::npos);
}

// A game that saves its data (twice) in its first handler, and says whether each save was done.
std::string SavingGame(const FileTesting::TempFolder& folder) {
    return OneScriptGame(folder / "saving", "Saver_Handler_onInit",
                         "function Saver.onInit ( )\n"
                         "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                         "    application.setCurrentUserEnvironmentVariable ( \"level\", 3 )\n"
                         "    for i = 1, 2 do\n"
                         "        local saved = application.saveCurrentUserEnvironment ( )\n"
                         "        log.message ( \"Saver: saved \", saved )\n"
                         "    end\n"
                         "end\n",
                         "Saving");
}

// The path of the one file named name under folder, or "".
std::string FindFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.path().filename() == name) return entry.path().string();
    return std::string();
}

// The name of the folders of the game whose pack lies at path (the file the system opens there), as the player
// starts it: its saved data in ".saves/NAME" and its cache in ".cache/NAME/" of the data folder.
std::string GameFolderName(const std::string& path) {
    const std::string place = std::filesystem::canonical(path).string();
    return ClientCore::PackURI::FolderName(ClientCore::PackURI::FromPath(place.c_str())).GetBuffer();
}

// A game's data that cannot be saved is said once, naming the file, with the reason; the game is told
// (its save answers false), the data saved before stays whole, and the run ends with status 1.
TEST_F(ShellProgramTest, AGamesDataThatCannotBeSavedIsToldOnceAndEndsWithStatus1) {
    const std::string game = SavingGame(m_folder);
    const ProgramRun first = Player({"--frames", "3", game});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(CountOf(first.out, "Saver: saved true\n"), 2u) << first.out;
    const std::string saved = FindFile(m_folder / "data", "Progress.kvs");
    ASSERT_FALSE(saved.empty());
    const std::string before = FileTesting::ReadText(saved);

    const std::string folder = std::filesystem::path(saved).parent_path().string();
    TestSupport::WriteFault fault(TestSupport::WriteFault::kReadOnlyFolder, folder);
    if (!fault.Active()) GTEST_SKIP() << "a read-only folder cannot be made here";
    const ProgramRun second = Player({"--frames", "3", game});
    EXPECT_EQ(second.status, 1);
    // Root is kept out of a read-only folder by the immutable flag.
    const std::string reason = geteuid() == 0 ? "Operation not permitted" : "Permission denied";
    EXPECT_EQ(second.err, "oru-player: " + saved + ": the game's saved data cannot be written: " + reason + "\n");
    EXPECT_EQ(CountOf(second.out, "Saver: saved false\n"), 2u) << second.out;
    EXPECT_EQ(CountOf(second.out, "3 frames in "), 1u);
    EXPECT_EQ(FileTesting::ReadText(saved), before);
}

// A folder path of length bytes below folder: folders of 200 bytes, then one of what is left.
std::string LongPath(const std::string& folder, size_t length) {
    std::string path = folder + "long";
    while (path.size() + 201 < length) path += "/" + std::string(200, 'd');
    return path + "/" + std::string(length - path.size() - 1, 'e');
}

// A data folder whose path is longer than 1,023 bytes keeps the game's data as any other does, as long as the
// game's save folder can be made within the system's limit (PATH_MAX, 4,096 bytes with the NUL): a save folder
// whose path would be longer is named with the system's reason, once, and the run ends with status 1.
TEST_F(ShellProgramTest, ADataFolderOfALongPathKeepsTheGamesData) {
    const std::string game = SavingGame(m_folder);
    ASSERT_FALSE(game.empty());
    for (const size_t length : {1100, 3000}) {
        SCOPED_TRACE(length);
        const std::string data = LongPath(m_folder.Path(), length);
        const ProgramRun run = RunProgram({kShell, "--headless", "--frames", "3", "--data", data, game}, m_folder);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CountOf(run.out, "Saver: saved true\n"), 2u) << run.out;
        EXPECT_FALSE(FindFile(data, "Progress.kvs").empty());
        std::filesystem::remove_all(m_folder / "long");
    }
    // A data folder of 4,050 bytes: its game's save folder is within the limit and the game's file past it
    // (".saves/NAME/Progress.kvs" ends at byte 4,103). A game that loads its data, adds one and saves finds
    // at each run what it saved at the run before, saved and loaded through its save folder. Before, the
    // save was told as made while every load failed, and the game started from nothing at each run.
    const std::string counting =
        OneScriptGame(m_folder / "counting", "Counter_Handler_onInit",
                      "function Counter.onInit ( )\n"
                      "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                      "    application.loadCurrentUserEnvironment ( \"Progress\" )\n"
                      "    local runs = ( application.getCurrentUserEnvironmentVariable ( \"runs\" ) or 0 ) + 1\n"
                      "    application.setCurrentUserEnvironmentVariable ( \"runs\", runs )\n"
                      "    log.message ( \"Counter: run \", tostring ( runs ), \" saved \", application.saveCurrentUserEnvironment ( ) )\n"
                      "end\n",
                      "Counter");
    ASSERT_FALSE(counting.empty());
    const std::string deep = LongPath(m_folder.Path(), 4050);
    for (const char* expected : {"Counter: run 1 saved true\n", "Counter: run 2 saved true\n"}) {
        const ProgramRun run = RunProgram({kShell, "--headless", "--frames", "3", "--data", deep, counting}, m_folder);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CountOf(run.out, expected), 1u) << run.out;
    }
    std::filesystem::remove_all(m_folder / "long");
    // The longest data folder the player takes (a file of 19 bytes more is made there to see that it can be
    // written): its game's save folder, ".saves/NAME" (39 bytes), is past the limit.
    const std::string data = LongPath(m_folder.Path(), PATH_MAX - 1 - 19);
    const ProgramRun run = RunProgram({kShell, "--headless", "--frames", "3", "--data", data, game}, m_folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "oru-player: " + data + "/.saves/" + GameFolderName(game) +
                           "/Progress.kvs: the game's saved data cannot be written: File name too long\n");
    EXPECT_EQ(CountOf(run.out, "Saver: saved false\n"), 2u) << run.out;
}

// A game "Demo" built from the folder content into pack, that in its second frame loads its environment
// "Progress", logs "NAME: found WHO" (WHO the name that its variable "who" holds, nil for none), saves its own name
// there ("NAME: saved true"), logs the status of its cache file "Shot.tga" ("NAME: shot S") and runs atFrame2.
// The pack's path, or "" (after a failed expectation) when it cannot be built.
std::string KeeperGame(const std::string& content, const std::string& pack, const std::string& name,
                       const std::string& atFrame2 = "") {
    FileTesting::WriteBytes(content + "/Resources/Scripts/Keeper_Handler_onEnterFrame.lub",
                            FileTesting::Bytes("function Keeper.onEnterFrame ( )\n"
                                               "    frames = ( frames or 0 ) + 1\n"
                                               "    if frames ~= 2 then return end\n"
                                               "    application.loadCurrentUserEnvironment ( \"Progress\" )\n"
                                               "    log.message ( \"" + name + ": found \" .. tostring ( "
                                               "application.getCurrentUserEnvironmentVariable ( \"who\" ) ) )\n"
                                               "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                                               "    application.setCurrentUserEnvironmentVariable ( \"who\", \"" + name + "\" )\n"
                                               "    log.message ( \"" + name + ": saved \" .. tostring ( "
                                               "application.saveCurrentUserEnvironment ( ) ) )\n"
                                               "    log.message ( \"" + name + ": shot \" .. tostring ( "
                                               "cache.getFileStatus ( \"Shot.tga\" ) ) )\n" +
                                               atFrame2 + "end\n"));
    std::vector<std::string> notes;
    std::string error;
    std::filesystem::create_directories(std::filesystem::path(pack).parent_path());
    const bool built = DemoTools::BuildGamePack(content, pack, "Demo", notes, error);
    EXPECT_TRUE(built) << error;
    return built ? pack : std::string();
}

// Games run as their start-up packs (as the README runs one), all of one name, keep their own saved data and
// cache: one's save never replaces another's, one's cache.removeFile never deletes a file another wrote, and
// a game launched by the main pack's URI finds what it saved when it ran alone. What an earlier version saved
// in ".saves" itself, which every such game shared, is read by none. Before, each game saved into ".saves"
// and ".cache" themselves: B loaded A's values and saved over them, and B's removeFile deleted A's file.
TEST_F(ShellProgramTest, EveryGameKeepsItsOwnSavedDataAndCacheHoweverItRuns) {
    auto keeper = [&](const std::string& name, const std::string& atFrame2) {
        return KeeperGame(m_folder / name, m_folder / (name + ".kvk"), name, atFrame2);
    };
    const std::string a = keeper("A", "    application.saveCurrentUserViewportToTexture ( \"Shot\", 0, 0 )\n");
    const std::string b = keeper("B", "    cache.removeFile ( \"Shot.tga\" )\n");
    const std::string c = keeper("C", "");
    const std::string launcher = OneScriptGame(
        m_folder / "launcher", "Launcher_Handler_onEnterFrame",
        "function Launcher.onEnterFrame ( )\n"
        "    frames = ( frames or 0 ) + 1\n"
        "    if frames == 2 then system.launch ( application.getCurrentUserEnvironmentVariable "
        "( \"OruStartUpOptions.PackURI\" ), \"none\" ) end\n"
        "end\n",
        "Launcher");
    const std::string data = m_folder / "data";
    // Every run writes its log.
    FileTesting::WriteBytes(data + "/OruClient.cfg", FileTesting::Bytes("ShowLog=1\n"));
    auto run = [&](const std::vector<std::string>& packs) {
        std::vector<std::string> args = {"--frames", "12"};
        args.insert(args.end(), packs.begin(), packs.end());
        const ProgramRun ran = Player(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        return Log();
    };
    std::string log = run({a});
    EXPECT_EQ(CountOf(log, "A: found nil\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "A: saved true\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Game 'Demo' keeps its saved data in " + data + "//.saves/" + GameFolderName(a) +
                               " and its cache in " + data + "//.cache/" + GameFolderName(a) + "/\n"),
              1u)
        << log;
    log = run({b});
    EXPECT_EQ(CountOf(log, "B: found nil\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "B: shot -1\n"), 1u) << log;
    log = run({a});
    EXPECT_EQ(CountOf(log, "A: found A\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "A: shot 1\n"), 1u) << log;
    log = run({launcher, a});
    EXPECT_EQ(CountOf(log, "A: found A\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "A: shot 1\n"), 1u) << log;
    // An earlier version's saved data of the shared place is no game's.
    std::error_code copied;
    std::filesystem::copy_file(data + "/.saves/" + GameFolderName(a) + "/Progress.kvs", data + "/.saves/Progress.kvs",
                               copied);
    EXPECT_FALSE(copied) << copied.message();
    log = run({c});
    EXPECT_EQ(CountOf(log, "C: found nil\n"), 1u) << log;
}

// A pack is the file the system opens, and keeps its saved data however its place is spelled: through a linked
// folder (absolute, or relative from inside it), by its real place, as a "file://" URI, an application folder
// through a link or as "." inside it. A ".." after a link is taken as the system takes it, for the pack that
// runs and for its folders: "dl/../games/A.kvk" with dl a link into another tree is that tree's game, which
// never finds or replaces A's data. Before, a relative path from inside the linked folder (the current folder
// as the system gives it, its links followed) and the absolute path through the link were two games; an
// absolute path with ".." ran the pack the system found there under the folders of the text's place (A's data
// loaded and replaced by another game); a relative one with ".." ran the text's pack instead of the system's.
TEST_F(ShellProgramTest, APackKeepsItsSavedDataHoweverItsPlaceIsSpelled) {
    const std::string p = m_folder.Path();
    ASSERT_FALSE(KeeperGame(p + "a", p + "games/A.kvk", "A").empty());
    ASSERT_FALSE(KeeperGame(p + "b", p + "app/OruStartup.kvk", "B").empty());
    ASSERT_FALSE(KeeperGame(p + "c", p + "other/games/A.kvk", "C").empty());
    std::filesystem::create_directories(p + "other/sub");
    std::filesystem::create_directory_symlink(p + "games", p + "linked");
    std::filesystem::create_directory_symlink(p + "app", p + "linkedapp");
    std::filesystem::create_directory_symlink(p + "other/sub", p + "dl");
    FileTesting::WriteBytes(p + "data/OruClient.cfg", FileTesting::Bytes("ShowLog=1\n"));
    struct Row {
        std::vector<std::string> packs;
        std::string from;   // the folder the player runs from
        std::string found;  // what the game's first load found
    };
    const std::vector<Row> rows = {
        {{p + "linked/A.kvk"}, p, "A: found nil"},
        {{"A.kvk"}, p + "linked/", "A: found A"},
        {{p + "games/A.kvk"}, p, "A: found A"},
        {{"file://" + p + "linked/./A.kvk"}, p, "A: found A"},
        {{"--app", p + "linkedapp"}, p, "B: found nil"},
        {{"--app", "."}, p + "linkedapp/", "B: found B"},
        {{p + "dl/../games/A.kvk"}, p, "C: found nil"},
        {{"dl/../games/A.kvk"}, p, "C: found C"},
        {{"linked/A.kvk"}, p, "A: found A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.packs.back() + " from " + row.from);
        std::vector<std::string> args = {kShell, "--headless", "--frames", "12", "--data", p + "data"};
        args.insert(args.end(), row.packs.begin(), row.packs.end());
        const pid_t pid = Start(args, row.from);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Wait(pid), 0) << FileTesting::ReadText(row.from + "stderr.txt");
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, row.found + "\n"), 1u) << log;
        EXPECT_EQ(CountOf(log, row.found.substr(0, 1) + ": saved true\n"), 1u) << log;
    }
}

// A launch that names no pack (nil, "", "file://" in any case) or a configuration that names a local file
// without its path ("file://") is refused with one line, system.launch answers false and the game goes on. A
// main game that sends the player back to its start-up game ("back to the menu") is the way a game meets it: the
// start-up game runs again, without the main pack's URI, and launches nil. Before, each of these launches
// crashed the player (a read of the first character of an empty name).
TEST_F(ShellProgramTest, ALaunchThatNamesNoPackOrNoConfigurationIsRefusedAndTheGameGoesOn) {
    const std::string p = m_folder.Path();
    const std::string launcher = OneScriptGame(
        p + "launcher", "Launcher_Handler_onEnterFrame",
        "function Launcher.onEnterFrame ( )\n"
        "    frames = ( frames or 0 ) + 1\n"
        "    if frames ~= 2 then return end\n"
        "    local answered = system.launch ( application.getCurrentUserEnvironmentVariable "
        "( \"OruStartUpOptions.PackURI\" ), \"none\" )\n"
        "    log.message ( \"Launcher: the main pack's launch answered \" .. tostring ( answered ) )\n"
        "    if answered then return end\n"
        "    log.message ( \"Launcher: file:// \" .. tostring ( system.launch ( \"file://\", \"none\" ) ) )\n"
        "    log.message ( \"Launcher: FILE:// \" .. tostring ( system.launch ( \"FILE://\", \"none\" ) ) )\n"
        "    log.message ( \"Launcher: empty \" .. tostring ( system.launch ( \"\", \"none\" ) ) )\n"
        "    log.message ( \"Launcher: configuration file:// \" .. tostring ( system.launch ( \"main.kvk\", "
        "\"file://\" ) ) )\n"
        "    log.message ( \"Launcher: goes on\" )\n"
        "    application.quit ( )\n"
        "end\n",
        "Launcher");
    const std::string main = OneScriptGame(p + "main", "Main_Handler_onEnterFrame",
                                           "function Main.onEnterFrame ( )\n"
                                           "    frames = ( frames or 0 ) + 1\n"
                                           "    if frames ~= 2 then return end\n"
                                           "    log.message ( \"Main: back to the menu \" .. tostring ( "
                                           "system.launch ( \"file://" + launcher + "\", \"none\" ) ) )\n"
                                           "end\n",
                                           "Main");
    ASSERT_FALSE(launcher.empty());
    ASSERT_FALSE(main.empty());
    const ProgramRun run = Player({"--seconds", "60", launcher, main});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string log = Log();
    for (const char* line :
         {"Launcher: the main pack's launch answered true\n", "Main: back to the menu true\n",
          "Launcher: the main pack's launch answered false\n", "Launch refused: it names no pack\n",
          "Launcher: file:// false\n", "Launch of file:// refused: it names no file\n", "Launcher: FILE:// false\n",
          "Launch of FILE:// refused: it names no file\n", "Launcher: empty false\n",
          "Launcher: configuration file:// false\n",
          "Launch of main.kvk refused: its network configuration file:// names no file\n",
          "Launcher: goes on\n"})
        EXPECT_EQ(CountOf(log, line), std::string(line) == "Launch refused: it names no pack\n" ? 2u : 1u)
            << line << log;
}

// A start-up game that launches its main pack without a network configuration, nil or "" as "none" and "LOCAL",
// runs it: the main game runs without one, and nothing says a configuration is missing. Before, a launch with
// nil or "" was refused ("Launch of ... refused: it names no network configuration"): system.launch answered
// false and the player never ran the main game.
TEST_F(ShellProgramTest, AStartUpGameThatLaunchesItsMainPackWithoutAConfigurationRunsIt) {
    const std::string main = QuitterGame();
    ASSERT_FALSE(main.empty());
    int index = 0;
    for (const std::string configuration : {"\"\"", "nil", "\"none\"", "\"LOCAL\""}) {
        SCOPED_TRACE(configuration);
        const std::string launcher = OneScriptGame(
            m_folder / ("launcher" + std::to_string(++index)), "Launcher_Handler_onEnterFrame",
            "function Launcher.onEnterFrame ( )\n"
            "    frames = ( frames or 0 ) + 1\n"
            "    if frames ~= 2 then return end\n"
            "    log.message ( \"Launcher: \" .. tostring ( system.launch ( "
            "application.getCurrentUserEnvironmentVariable ( \"OruStartUpOptions.PackURI\" ), " +
                configuration + " ) ) )\n"
                                "end\n",
            "Launcher");
        ASSERT_FALSE(launcher.empty());
        std::filesystem::remove_all(m_folder / "data");
        const ProgramRun run = Player({"--seconds", "60", launcher, main});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "Launcher: true\n"), 1u) << log;
        EXPECT_EQ(CountOf(log, "Quitter: onInit\n"), 1u) << log;
        EXPECT_EQ(CountOf(log, "network configuration") + CountOf(log, "Network configuration"), 0u) << log;
    }
}

// The cache's purges delete only files the player made, in the cache folder of the game they are for: with a
// data folder whose ".cache" is another program's too (--data ~ makes it ~/.cache), the start-up purge leaves
// every file the cache does not name (another program's state, an empty marker, its ".part" and ".tmp" files,
// its folders) and still deletes a damaged file of its own; with EmptyCacheOnQuit=1 the end of a run whose game
// was launched empties that game's own folder alone, and what an earlier version kept in ".cache" itself stays.
// Before, the start-up purge deleted each of the other program's files, and the end of the run emptied ".cache"
// itself.
TEST_F(ShellProgramTest, TheCachesPurgesDeleteOnlyTheFilesThePlayerMade) {
    const std::string p = m_folder.Path();
    const std::string launcher = MainPackLauncher("");
    const std::string keeper = KeeperGame(p + "keeper", p + "keeper.kvk", "K",
                                          "    application.saveCurrentUserViewportToTexture ( \"Shot\", 0, 0 )\n"
                                          "    application.quit ( )\n");
    ASSERT_FALSE(launcher.empty());
    ASSERT_FALSE(keeper.empty());
    const std::string cache = p + "home/.cache/";
    const std::vector<std::string> others = {"state.json", "marker", "download.part", "index.tmp",
                                             "fontconfig/x.cache"};
    for (const std::string& other : others)
        FileTesting::WriteBytes(cache + other, FileTesting::Bytes(other == "marker" ? "" : "another program's"));
    // Named as the cache names its files: a damaged one, and one an earlier version kept for its games.
    const std::string damaged = cache + "0123456789abcdef1";
    const std::string earlier = cache + "fedcba98765432101";
    FileTesting::WriteBytes(damaged, FileTesting::Bytes("KVC"));
    FileTesting::WriteBytes(earlier, FileTesting::Bytes("SEC2an earlier version's"));
    FileTesting::WriteBytes(p + "home/OruClient.cfg", FileTesting::Bytes("ShowLog=1\nEmptyCacheOnQuit=1\n"));
    const ProgramRun run =
        RunProgram({kShell, "--headless", "--seconds", "60", "--data", p + "home", launcher, keeper}, m_folder);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = FileTesting::ReadText(p + "home/OruLog.txt");
    EXPECT_EQ(CountOf(log, "K: found nil\n"), 1u) << log;
    for (const std::string& other : others)
        EXPECT_EQ(FileTesting::ReadText(cache + other), other == "marker" ? "" : "another program's") << other;
    EXPECT_FALSE(std::filesystem::exists(damaged));
    EXPECT_EQ(FileTesting::ReadText(earlier), "SEC2an earlier version's");
    // The game's own cache folder holds none of its files now: its shot was written there, then emptied.
    const std::string own = cache + GameFolderName(keeper);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_directory(own, error) && std::filesystem::is_empty(own, error)) << own;
}

// No name a game gives for a file becomes a place outside its folders: cache names that are "file://" URIs
// (absolute, relative to where the player runs, escaped) are fetched into its cache and written nowhere else;
// asked about, such a name says what the cache holds, never whether a file is there on disk; a local pack
// elsewhere is not launched. Before, the answers were written (a cache header in front) at the places the
// names spell, beside the folder the player ran from and in the one above, a user's ".part" file there was
// truncated and moved into place, a file outside read 1 and a pack outside was installed and launched.
TEST_F(ShellProgramTest, NoNameAGameGivesBecomesAPlaceOutsideItsFolders) {
    TestSupport::TestHTTPServer server([](const std::string&) { return TestSupport::TestHTTPServer::OK("<doc/>"); });
    const std::string outside = m_folder / "outside/";
    const std::string from = m_folder / "from/";
    std::filesystem::create_directories(from);
    FileTesting::WriteBytes(outside + "x.xml.part", FileTesting::Bytes("the user's"));
    FileTesting::WriteBytes(outside + "secret.xml", FileTesting::Bytes("<secret/>"));
    const std::string other = SavingGame(m_folder);
    std::filesystem::copy_file(other, outside + "p.kvk");
    const std::string url = server.URL("/doc");
    const std::vector<std::string> names = {"file://" + outside + "x.xml", "file://x.xml", "file://%2e%2e/x.xml"};
    std::string script = "function Names.onEnterFrame ( )\n"
                         "    frames = ( frames or 0 ) + 1\n"
                         "    if frames == 1 then\n";
    for (const std::string& name : names) script += "        cache.addFile ( \"" + name + "\", \"" + url + "\" )\n";
    script += "        log.message ( \"Names: secret \" .. cache.getFileStatus ( \"file://" + outside + "secret.xml\" ) )\n"
              "        log.message ( \"Names: installed \" .. tostring ( system.isInstalled ( \"file://" + outside +
              "p.kvk\" ) ) )\n"
              "        log.message ( \"Names: launched \" .. tostring ( system.launch ( \"file://" + outside +
              "p.kvk\", \"none\" ) ) )\n"
              "    end\n"
              "    local fetched = 0\n";
    for (const std::string& name : names)
        script += "    if cache.getFileStatus ( \"" + name + "\" ) == 1 then fetched = fetched + 1 end\n";
    script += "    if fetched == 3 and not told then told = true log.message ( \"Names: fetched\" ) end\n"
              "end\n";
    const std::string game = OneScriptGame(m_folder / "game/names", "Names_Handler_onEnterFrame", script, "Names");
    const pid_t pid = Start({kShell, "--headless", "--seconds", "60", "--data", m_folder / "data", game}, from);
    ASSERT_GT(pid, 0);
    const bool fetched = WaitForLogWhileItRuns(pid, "Names: fetched");
    if (fetched) {
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(Wait(pid), 0);
    }
    const std::string log = Log();
    EXPECT_TRUE(fetched) << log;
    EXPECT_EQ(CountOf(log, "Names: secret -1\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Names: installed false\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Names: launched false\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Launch of file://" + outside + "p.kvk refused: it is not in the folder of the game's pack (" +
                               m_folder / "game)\n"),
              1u)
        << log;
    EXPECT_EQ(FileTesting::ReadText(outside + "x.xml.part"), "the user's");
    for (const std::string& place : {outside + "x.xml", from + "x.xml", m_folder / "x.xml"})
        EXPECT_FALSE(std::filesystem::exists(place)) << place;
}

// What docs/BEHAVIOUR.md says of screenshots is what the player writes: the size asked applies to the game's
// 320 x 480 frame before the quarter turn, and the warning of a size refused names that frame. Before, the
// page said that 640 x 960 of a 480 x 320 frame gives 640 x 960 (the player writes 960 x 640) and quoted the
// warning with the frame as 480 x 320.
TEST_F(ShellProgramTest, TheScreenshotsOfBehaviourAreWhatThePlayerWrites) {
    const std::string game = OneScriptGame(m_folder / "shots", "Shots_Handler_onEnterFrame",
                                           "function Shots.onEnterFrame ( )\n"
                                           "    frames = ( frames or 0 ) + 1\n"
                                           "    if frames ~= 2 then return end\n"
                                           "    application.saveCurrentUserScreen ( \"asked.bmp\", 640, 960 )\n"
                                           "    application.saveCurrentUserScreen ( \"frame.bmp\", 0, 0 )\n"
                                           "    application.saveCurrentUserScreen ( \"large.bmp\", 5000, 5000 )\n"
                                           "end\n",
                                           "Shots");
    const ProgramRun run = Player({"--frames", "4", game});
    ASSERT_EQ(run.status, 0) << run.err;
    auto size = [&](const std::string& name) {
        const std::vector<uint8_t> bmp = FileTesting::ReadBytes(FindFile(m_folder / "data", name));
        if (bmp.size() < 26) return std::string("none");
        auto little = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24; };
        return std::to_string(little(18)) + " x " + std::to_string(little(22));
    };
    // The page's text with its lines joined.
    std::string page = FileTesting::ReadText(std::string(PLAYER_SOURCE_DIR) + "/docs/BEHAVIOUR.md");
    std::replace(page.begin(), page.end(), '\n', ' ');
    EXPECT_NE(page.find("so 640 x 960 gives an image of " + size("asked.bmp") + " "), std::string::npos)
        << size("asked.bmp");
    EXPECT_NE(page.find("keeps the frame's size (an image of " + size("frame.bmp") + ")"), std::string::npos)
        << size("frame.bmp");
    EXPECT_EQ(size("large.bmp"), size("frame.bmp"));
    const std::string quoted = "with the warning \"";
    const size_t at = page.find(quoted + "Screenshot size 5000 x 5000 refused");
    ASSERT_NE(at, std::string::npos);
    const std::string warning = page.substr(at + quoted.size(), page.find('"', at + quoted.size()) - at - quoted.size());
    EXPECT_EQ(CountOf(Log(), warning + "\n"), 1u) << warning << "\n" << Log();
}

// A FIFO in the place of a file of the data folder never holds the run, whether or not anything reads it:
// the log and the saves are written into it without waiting (one that nobody reads fails at once), and the
// configuration and a game's saved data are read only from regular files. Each is named on the standard
// error, and the run ends within its limit (a minute at most, so that a run held at its start fails).
TEST_F(ShellProgramTest, AFIFOInPlaceOfAFileOfTheDataFolderIsNamedAndHoldsNothing) {
    // A game that reads its saved data, then saves it.
    const std::string game = OneScriptGame(m_folder / "keeping", "Keeper_Handler_onInit",
                                           "function Keeper.onInit ( )\n"
                                           "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                                           "    log.message ( \"Keeper: loaded \", application.loadCurrentUserEnvironment ( \"Progress\" ) )\n"
                                           "    application.setCurrentUserEnvironmentVariable ( \"level\", 3 )\n"
                                           "    log.message ( \"Keeper: saved \", application.saveCurrentUserEnvironment ( ) )\n"
                                           "end\n",
                                           "Keeping");
    ASSERT_FALSE(game.empty());
    ASSERT_EQ(Player({"--frames", "3", game}).status, 0);
    const std::string data = m_folder / "data";
    const std::string saved = FindFile(data, "Progress.kvs");
    ASSERT_FALSE(saved.empty());
    const std::string nobody = ": No such device or address\n";
    struct Case {
        std::string file;
        int status;
        std::string err;
    } cases[] = {
        {data + "/OruLog.txt", 0, "oru-player: " + data + "/OruLog.txt: the log file cannot be written by this run" + nobody},
        {data + "/OruClient.cfg", 1,
         "oru-player: " + data + "/OruClient.cfg: the configuration cannot be read: not a regular file\n"
         "oru-player: " + data + "/OruClient.cfg: the configuration cannot be saved" + nobody},
        {saved, 1,
         "oru-player: " + saved + ": the game's saved data cannot be read: not a regular file\n"
         "oru-player: " + saved + ": the game's saved data cannot be written" + nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(std::filesystem::path(c.file).parent_path());
        ASSERT_EQ(mkfifo(c.file.c_str(), 0600), 0);
        const pid_t pid = Start({kShell, "--headless", "--frames", "3", "--data", data, game}, m_folder.Path());
        ASSERT_GT(pid, 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), c.status);
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), c.err);
        EXPECT_EQ(CountOf(FileTesting::ReadText(m_folder / "stdout.txt"), "3 frames in "), 1u);
        EXPECT_TRUE(std::filesystem::is_fifo(c.file));
    }
}

// The start-up movie is opened as every file the player reads: a FIFO (which held the run for ever), a
// device that never ends (/dev/zero, read until memory ran out) or a folder in the place of "Default.m4v"
// is named in one line, and the game runs without it within its limit (a minute at most).
TEST_F(ShellProgramTest, AStartUpMovieThatIsNoRegularFileIsNamedAndTheGameRunsWithoutIt) {
    const std::string app = m_folder / "app";
    std::filesystem::create_directories(app);
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, app + "/OruStartup.kvk", error)) << error;
    const std::string movie = app + "/Default.m4v";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(movie.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", movie); }, "not a regular file"},
        {"a folder", [&] { std::filesystem::create_directories(movie); }, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(movie);
        std::filesystem::remove_all(m_folder / "data");
        c.make();
        const pid_t pid = Start({kShell, "--headless", "--frames", "3", "--app", app, "--data", m_folder / "data"},
                                m_folder.Path());
        ASSERT_GT(pid, 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0);
        const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
        EXPECT_EQ(CountOf(out, movie + ": the movie cannot be played (" + c.reason + "), starting without it\n"), 1u)
            << out;
        EXPECT_EQ(CountOf(out, "3 frames in "), 1u) << out;
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
    }
}

// Every read of the start-up movie that fails, as its file is judged and as it plays (an I/O error, a read
// that ends before the file's size: a file cut, a network file system that falters), is named in one line:
// "... cannot be played (REASON), starting without it" before its first picture, "... cannot be read to its
// end (REASON), starting without the rest" after it, never taken for the movie's end. The game runs. A read
// that comes short or is interrupted (its first, that judges the file, or every one) is read on: the movie
// plays, and nothing is said of it.
TEST_F(ShellProgramTest, EveryReadOfTheStartUpMovieThatFailsIsNamedAndTheGameRunsWithoutIt) {
    const std::string app = m_folder / "app";
    std::filesystem::create_directories(app);
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, app + "/OruStartup.kvk", error)) << error;
    MovieTesting::MP4Spec spec;
    spec.width = 160;
    spec.height = 120;
    spec.colours = {0xC83232, 0x3232C8};
    spec.secondsEach = 0.5;
    // Noise makes the file long enough for several of the decoder's reads.
    spec.noise = 100;
    const std::vector<uint8_t> bytes = MovieTesting::EncodeMP4(spec);
    ASSERT_GT(bytes.size(), 0x10000u);
    const std::string movie = app + "/Default.m4v";
    FileTesting::WriteBytes(movie, bytes);
    const std::vector<std::string> args = {kShell, "--headless", "--frames", "3", "--app", app, "--data", m_folder / "data"};
    // With the fault library preloaded, the player's run ends with two blocks of 56 bytes of the sanitizer's
    // runtime itself reported as leaked (no frame of the player's or of a library it loads): these runs leave
    // the leak check to every other run of the player.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck = std::string(options ? options : "") + ":detect_leaks=0";
    const TestSupport::EnvironmentVariable sanitizer("ASAN_OPTIONS", noLeakCheck.c_str());
    TestSupport::LimitedRun counted;
    const long reads = TestSupport::CountFileCalls(args, movie, m_folder / "count", counted)["read"];
    ASSERT_EQ(counted.status, 0) << counted.err;
    ASSERT_GE(reads, 3);
    for (const char* error : {"EIO", "end"}) {
        const std::string reason = std::string(error) == "EIO" ? "Input/output error" : "it ended before its size was read";
        for (long nth = 1; nth <= reads; ++nth) {
            SCOPED_TRACE(std::string(error) + " at read " + std::to_string(nth));
            std::filesystem::remove_all(m_folder / "data");
            const TestSupport::LimitedRun run =
                TestSupport::RunWithFileFault(args, movie, {"read", nth, false, error}, m_folder / "run");
            EXPECT_EQ(run.status, 0) << run.err;
            const size_t unplayed = CountOf(run.out, movie + ": the movie cannot be played (" + reason + "), starting without it\n");
            const size_t cut = CountOf(run.out, movie + ": the movie cannot be read to its end (" + reason +
                                                    "), starting without the rest\n");
            EXPECT_EQ(unplayed + cut, 1u) << run.out;
            EXPECT_EQ(CountOf(run.out, "3 frames in "), 1u) << run.out;
        }
    }
    for (const TestSupport::FileFault& fault : {TestSupport::FileFault{"read", 1, false, "short"},
                                                TestSupport::FileFault{"read", 1, true, "short"},
                                                TestSupport::FileFault{"read", 1, false, "EINTR"}}) {
        SCOPED_TRACE(fault.Name());
        std::filesystem::remove_all(m_folder / "data");
        const TestSupport::LimitedRun run = TestSupport::RunWithFileFault(args, movie, fault, m_folder / "run");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(CountOf(run.out, movie + ": the movie"), 0u) << run.out;
        EXPECT_EQ(CountOf(run.out, "3 frames in "), 1u) << run.out;
    }
}

// A small file system of the test's own, for a real full disk: mounted (root only) for the life of the
// scope.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, const char* size) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        m_mounted = geteuid() == 0 && mount("tmpfs", folder.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    /// Writes a file until the file system is full.
    void Fill() const {
        const int file = open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> block(4096, 'f');
        while (file >= 0 && write(file, block.data(), block.size()) > 0) {
        }
        while (file >= 0 && write(file, block.data(), 1) > 0) {
        }
        if (file >= 0) close(file);
    }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// On a full disk the log, the configuration and the game's data are each said once, with the system's
// reason; nothing saved before is lost, and the run ends with status 1.
TEST_F(ShellProgramTest, AFullDiskIsToldOnceForEachFileAndLosesNothingSavedBefore) {
    SmallFileSystem disk(m_folder / "disk", "size=512k");
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here (that takes root)";
    const std::string game = SavingGame(m_folder);
    const std::string data = m_folder / "disk/data";
    FileTesting::WriteBytes(data + "/OruClient.cfg", FileTesting::Bytes("ShowLog=1\nSoundLevel=40\n"));
    const std::vector<std::string> args = {kShell, "--headless", "--frames", "3", "--data", data, game};
    const ProgramRun first = RunProgram(args, m_folder);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.err, "");
    const std::string config = FileTesting::ReadText(data + "/OruClient.cfg");
    const std::string saved = FindFile(data, "Progress.kvs");
    ASSERT_FALSE(saved.empty());
    const std::string before = FileTesting::ReadText(saved);
    // Truncating the earlier log would give room back: it goes first.
    std::filesystem::remove(data + "/OruLog.txt");
    disk.Fill();

    const ProgramRun second = RunProgram(args, m_folder);
    EXPECT_EQ(second.status, 1);
    const std::vector<std::string> lines = FileTesting::Lines(second.err);
    EXPECT_EQ(lines.size(), 3u) << second.err;
    for (const std::string& line : {data + "/OruLog.txt: the log file cannot be written past byte 0",
                                    data + "/OruClient.cfg: the configuration cannot be saved",
                                    saved + ": the game's saved data cannot be written"})
        EXPECT_EQ(CountOf(second.err, "oru-player: " + line + ": No space left on device\n"), 1u) << second.err;
    EXPECT_EQ(CountOf(second.out, "Saver: saved false\n"), 2u) << second.out;
    EXPECT_EQ(FileTesting::ReadText(data + "/OruClient.cfg"), config);
    EXPECT_EQ(FileTesting::ReadText(saved), before);
}

// Two versions of one game that keeps one environment, "Progress": the first saves it whole (hero and level),
// the second saves its level alone and says the level's status (0 saved, 1 not saved; the log writes 1 as
// 1.00000). They are one game as they lie at one place, "progress.kvk", where Put puts either before it runs:
// a game's saved data lies in a folder of its own.
struct ProgressGame {
    std::string whole, level, place;
    // The version's pack in the game's place (readable by all); the place, or "" when it cannot be put there.
    std::string Put(const std::string& version) const {
        std::error_code error;
        std::filesystem::copy_file(version, place, std::filesystem::copy_options::overwrite_existing, error);
        EXPECT_FALSE(error) << error.message();
        return error || chmod(place.c_str(), 0644) != 0 ? std::string() : place;
    }
};

ProgressGame ProgressGames(const FileTesting::TempFolder& folder) {
    const std::string whole = OneScriptGame(folder / "whole", "Maker_Handler_onInit",
                                            "function Maker.onInit ( )\n"
                                            "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
                                            "    application.setCurrentUserEnvironmentVariable ( \"hero\", \"Ann\" )\n"
                                            "    application.setCurrentUserEnvironmentVariable ( \"level\", 3 )\n"
                                            "    log.message ( \"Maker: saved \", application.saveCurrentUserEnvironment ( ) )\n"
                                            "end\n",
                                            "Making");
    const std::string level = OneScriptGame(
        folder / "level", "Leveller_Handler_onInit",
        "function Leveller.onInit ( )\n"
        "    application.setCurrentUserEnvironmentName ( \"Progress\" )\n"
        "    application.setCurrentUserEnvironmentVariable ( \"level\", 4 )\n"
        "    application.saveCurrentUserEnvironmentVariable ( \"level\" )\n"
        "    log.message ( \"Leveller: status \", application.getCurrentUserEnvironmentVariableStatus ( \"level\" ) )\n"
        "end\n",
        "Levelling");
    return {whole, level, folder / "progress.kvk"};
}

// A file of the data folder that the player cannot read (its mode keeps the player's user out) is never
// saved over: the configuration stays as it is at the end of the run, and a game's variable saved alone
// (which keeps the others saved before) is not saved, its status none (1). Lines name the file and say so;
// the run ends with status 1, something being unsaved. As root the player runs as "nobody" (through setpriv)
// in a data folder of nobody's.
TEST_F(ShellProgramTest, AFileOfTheDataFolderThatCannotBeReadIsNeverSavedOver) {
    const ProgressGame progress = ProgressGames(m_folder);
    const std::string whole = progress.whole, level = progress.level;
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(level.empty());
    const std::string data = m_folder / "data";
    const bool root = geteuid() == 0;
    std::string why;
    const std::vector<std::string> asUser = AsNobody(m_folder, why);
    if (!why.empty()) GTEST_SKIP() << why;
    if (root) {
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
        for (const std::string& pack : {whole, level}) ASSERT_EQ(chmod(pack.c_str(), 0644), 0);
    }
    auto player = [&](const std::string& game) {
        std::vector<std::string> args = asUser;
        for (const std::string& arg : {kShell, std::string("--headless"), std::string("--frames"), std::string("3"),
                                       std::string("--data"), data, progress.Put(game)})
            args.push_back(arg);
        return RunProgram(args, m_folder);
    };
    const struct {
        const char* name;
        std::string game;
        std::string file;  // in the data folder
        std::string err;   // for the file's path and the reason
    } cases[] = {
        {"the configuration", whole, "OruClient.cfg",
         "oru-player: FILE: the configuration cannot be read: Permission denied\n"
         "oru-player: FILE: the configuration cannot be read, so it is not saved over: Permission denied\n"},
        {"a game's saved data, one variable saved", level, "Progress.kvs",
         "oru-player: FILE: the game's saved data cannot be read, so it is not saved over: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        if (root) {
            ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        }
        const ProgramRun first = player(whole);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(CountOf(first.out, "Maker: saved true\n"), 1u) << first.out;
        const std::string file = c.file == "Progress.kvs" ? FindFile(data, c.file) : data + "/" + c.file;
        ASSERT_FALSE(file.empty());
        const std::string before = FileTesting::ReadText(file);
        ASSERT_FALSE(before.empty());
        ASSERT_EQ(chmod(file.c_str(), 0200), 0);

        const ProgramRun run = player(c.game);
        EXPECT_EQ(run.status, 1);
        std::string err = c.err;
        for (size_t at; (at = err.find("FILE")) != std::string::npos;) err.replace(at, 4, file);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(CountOf(run.out, "3 frames in "), 1u) << "the game ran: " << run.out;
        if (c.game == level) {
            EXPECT_EQ(CountOf(run.out, "Leveller: status 1.00000\n"), 1u) << run.out;
        }
        struct stat info;
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0200u);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        EXPECT_EQ(FileTesting::ReadText(file), before);
    }
}

// A save keeps the mode of the file it replaces: a configuration and a game's saved data that their user
// keeps private (0600) stay so after runs that save them again, whole or one variable, with what they saved.
TEST_F(ShellProgramTest, SavedFilesKeepTheirMode) {
    const ProgressGame progress = ProgressGames(m_folder);
    ASSERT_FALSE(progress.whole.empty());
    ASSERT_FALSE(progress.level.empty());
    const std::string data = m_folder / "data";
    const ProgramRun first = Player({"--frames", "3", progress.Put(progress.whole)});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string config = data + "/OruClient.cfg";
    const std::string saved = FindFile(data, "Progress.kvs");
    ASSERT_FALSE(saved.empty());
    FileTesting::WriteBytes(config, FileTesting::Bytes("ShowLog=1\n"));
    for (const std::string& file : {config, saved}) ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::string savedBefore = FileTesting::ReadText(saved);
    for (const std::string& game : {progress.whole, progress.level}) {
        SCOPED_TRACE(game);
        const ProgramRun run = Player({"--frames", "3", progress.Put(game)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& file : {config, saved}) {
            struct stat info;
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
        }
    }
    EXPECT_NE(FileTesting::ReadText(config).find("ShowLog=1\nCurrentVersion=2.1.4.5\n"), std::string::npos);
    EXPECT_NE(FileTesting::ReadText(saved), savedBefore) << "the level was not saved";
}

// The files under a folder, at any depth, with their sizes.
std::vector<std::pair<std::string, uintmax_t>> FilesUnder(const std::string& folder) {
    std::vector<std::pair<std::string, uintmax_t>> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file(error)) files.emplace_back(entry.path().string(), entry.file_size(error));
    return files;
}

// A pack that does not fit in the cache's file system is told as such with the system's reason (not as
// a damaged pack): one line and status 1, and no part of it stays in the cache.
TEST_F(ShellProgramTest, APackThatDoesNotFitInTheCacheIsToldWithTheSystemsReason) {
    const std::string cache = m_folder / "data/.cache";
    SmallFileSystem disk(cache, "size=256k");
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here (that takes root)";
    const std::vector<uint8_t> pack = FileTesting::Pattern(1u << 20, 6);
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); }, 1,
        120000);
    const std::string uri = server.URL("/Big.kvk");
    const ProgramRun run = Player({"--seconds", "60", uri + "?key=secret"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "oru-player: " + uri + ": could not be stored in the cache: No space left on device\n");
    EXPECT_EQ(FilesUnder(cache).size(), 0u) << FilesUnder(cache).front().first;
}

// A pack's URI that carries a password ("user:password@host") shows it in no line and keeps it in no file of the
// run: the start-up pack over HTTP from a peer runs, with the main pack handed to its game named so too, and
// neither the console (verbose, so every line of the log is there), "OruLog.txt", nor any other file the run
// writes in its data folder (the configuration, the cache, the saved data) holds the password, which no request
// sends either. Before, "http://ada:secret@.../Demo.kvk loaded" was on the console and in "OruLog.txt".
TEST_F(ShellProgramTest, APasswordInAPacksURIIsInNoLineAndNoFileOfTheRun) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(m_folder / "demo.kvk");
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); }, 4,
        120000);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const pid_t pid = Start({kShell, "--headless", "--verbose", "--seconds", "60", "--data", m_folder / "data",
                             "http://ada:secret@" + host + "/Demo.kvk", "http://ada:secret@" + host + "/Main.kvk"},
                            m_folder.Path());
    ASSERT_GT(pid, 0);
    // Until its game runs (bounded, so a player that ended fails at once); the shutdown writes its files.
    EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Demo: entered the scene DemoScene")) << Log();
    const ProgramRun run = StopThroughTheShutdown(pid);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "http://ada@" + host + "/Demo.kvk loaded\n"), 1u) << log;
    EXPECT_EQ(CountOf(run.out, "http://ada@" + host + "/Demo.kvk loaded\n"), 1u) << run.out;
    EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
    size_t files = 0;
    for (const auto& [path, size] : FilesUnder(m_folder / "data")) {
        ++files;
        const std::vector<uint8_t> bytes = FileTesting::ReadBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("secret"), std::string::npos) << path;
    }
    EXPECT_GE(files, 3u) << "the log, the configuration and the pack's copy in the cache";
    for (const std::string& request : server.Requests())
        EXPECT_EQ(request.find("secret"), std::string::npos) << request;
}

// A game's download whose answer never ends stops at its limit (64 MiB for a file that is not a pack):
// the script's status becomes -2, one line names the URL without its query, and nothing of the download
// stays in the cache.
TEST_F(ShellProgramTest, AScriptsEndlessDownloadEndsAtItsLimitWithStatusMinus2) {
    TestSupport::LoopbackServer server(
        [](TestSupport::LoopbackConnection& connection) { connection.AnswerForEver("HTTP/1.0 200 OK\r\n\r\n"); }, 1,
        120000);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/endless.xml";
    const std::string game = OneScriptGame(m_folder / "fetcher", "Fetcher_Handler_onEnterFrame",
                                           "function Fetcher.onEnterFrame ( )\n"
                                           "    frames = ( frames or 0 ) + 1\n"
                                           "    if frames == 1 then cache.addFile ( \"c1.xml\", \"" + url + "?k=secret\" ) end\n"
                                           "    if cache.getFileStatus ( \"c1.xml\" ) == -2 and not told then\n"
                                           "        told = true\n"
                                           "        log.message ( \"Fetcher: status -2\" )\n"
                                           "        application.quit ( )\n"
                                           "    end\n"
                                           "end\n",
                                           "Fetcher");
    ASSERT_FALSE(game.empty());
    const ProgramRun run = Player({"--seconds", "30", game});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Fetcher: status -2\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, url + ": the answer is larger than 64 MiB\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "secret"), 0u);
    EXPECT_EQ(FilesUnder(m_folder / "data/.cache").size(), 0u);
    server.Stop();
}

// A screenshot saved through the cache reads complete (1) at once, and a copy of it sent in the same frame
// agrees with its status, before and after: the player read 0.99 on both sides of a sendFile that answered
// true and copied the file.
TEST_F(ShellProgramTest, AScreenshotSavedThroughTheCacheReadsCompleteWhenItIsSent) {
    const std::string game =
        OneScriptGame(m_folder / "shooter", "Shooter_Handler_onEnterFrame",
                      "function Shooter.onEnterFrame ( )\n"
                      "    frames = ( frames or 0 ) + 1\n"
                      "    if frames == 3 then\n"
                      "        local saved = application.saveCurrentUserViewportToTexture ( \"Shot.tga\", 0, 0 )\n"
                      "        local before = cache.getFileStatus ( \"Shot.tga\" )\n"
                      "        local sent = cache.sendFile ( \"Shot.tga\", \"file://Copy.tga\" )\n"
                      "        local after = cache.getFileStatus ( \"Shot.tga\" )\n"
                      "        log.message ( \"Shooter: saved \" .. tostring ( saved ) .. \", status \" .. tostring ( before ) ..\n"
                      "                      \", sent \" .. tostring ( sent ) .. \", status \" .. tostring ( after ) )\n"
                      "        application.quit ( )\n"
                      "    end\n"
                      "end\n",
                      "Shooter");
    ASSERT_FALSE(game.empty());
    const ProgramRun run = Player({"--seconds", "30", game});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Shooter: saved true, status 1, sent true, status 1\n"), 1u) << log;
    // The copy is the cache file's content, past its "SEC2".
    const std::vector<uint8_t> copy = FileTesting::ReadBytes(m_folder / "data/Copy.tga");
    ASSERT_GT(copy.size(), 18u);
    size_t matches = 0;
    for (const auto& file : FilesUnder(m_folder / "data/.cache")) {
        const std::vector<uint8_t> bytes = FileTesting::ReadBytes(file.first);
        if (bytes.size() == copy.size() + 4 && std::equal(copy.begin(), copy.end(), bytes.begin() + 4)) ++matches;
    }
    EXPECT_EQ(matches, 1u);
}

// A game's copies ("file://") never reach the player's own files: over its lock, its configuration and out
// of the data folder each answers false, its send status -2, with one line, and the running player keeps its
// data folder: a second player on it is refused. Before, the copy replaced the lock, so that a second player
// started on the folder while the first ran (status 0), and replaced the configuration with image bytes.
TEST_F(ShellProgramTest, AGamesCopiesNeverReachThePlayersOwnFiles) {
    const std::string game = OneScriptGame(
        m_folder / "copier", "Copier_Handler_onEnterFrame",
        "function Copier.onEnterFrame ( )\n"
        "    frames = ( frames or 0 ) + 1\n"
        "    if frames == 3 then\n"
        "        application.saveCurrentUserViewportToTexture ( \"Shot.tga\", 0, 0 )\n"
        "        for _, to in ipairs ( { \"OruPlayer.lock\", \"OruClient.cfg\", \"../Out.tga\" } ) do\n"
        "            local sent = cache.sendFile ( \"Shot.tga\", \"file://\" .. to )\n"
        "            log.message ( \"Copier: \" .. to .. \" \" .. tostring ( sent ) .. \" \" ..\n"
        "                          tostring ( cache.getFileSendStatus ( \"Shot.tga\" ) ) )\n"
        "        end\n"
        "    end\n"
        "end\n",
        "Copier");
    ASSERT_FALSE(game.empty());
    const std::string data = m_folder / "data";
    std::filesystem::remove_all(data);
    const pid_t first = Start({kShell, "--headless", "--seconds", "120", "--data", data, game}, m_folder.Path());
    ASSERT_GT(first, 0);
    EXPECT_TRUE(WaitForLog("Copier: ../Out.tga"));
    ExpectASecondPlayerRefused(data, game);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    EXPECT_EQ(Wait(first), 0);
    const std::string log = Log();
    for (const char* to : {"OruPlayer.lock", "OruClient.cfg", "../Out.tga"})
        EXPECT_EQ(CountOf(log, std::string("Copier: ") + to + " false -2\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "could not be copied to '"), 3u) << log;
    EXPECT_EQ(std::filesystem::file_size(data + "/OruPlayer.lock"), 0u);
    EXPECT_EQ(FileTesting::ReadText(data + "/OruClient.cfg").rfind("CurrentVersion=", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "Out.tga"));
    const ProgramRun third = Player({"--frames", "3", game});
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_FALSE(std::filesystem::exists(data + "/OruClient.cfg.damaged"));
}

// A stop during a pack download that never ends (no length, bytes for ever) ends the run through the
// normal shutdown, and what the download wrote goes with it: nothing stays in the cache.
TEST_F(ShellProgramTest, AStopDuringAnEndlessPackDownloadLeavesNothingInTheCache) {
    TestSupport::LoopbackServer server(
        [](TestSupport::LoopbackConnection& connection) { connection.AnswerForEver("HTTP/1.0 200 OK\r\n\r\n"); }, 1,
        120000);
    const std::string uri = "http://127.0.0.1:" + std::to_string(server.Port()) + "/Endless.kvk";
    const std::string cache = m_folder / "data/.cache";
    const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", uri}, m_folder.Path());
    ASSERT_GT(pid, 0);
    // Until the download has written a good part (bounded, so a player that ended fails at once).
    bool writing = false;
    int status = 0;
    for (int i = 0; i < 1200 && !writing; ++i) {
        for (const auto& file : FilesUnder(cache)) writing = writing || file.second >= (16u << 20);
        if (!writing && waitpid(pid, &status, WNOHANG) == pid) break;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(writing);
    if (!writing) return;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 1);
    EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"),
              "oru-player: " + uri + ": the run ended before the game started (stopped by signal 15)\n");
    EXPECT_EQ(FilesUnder(cache).size(), 0u) << FilesUnder(cache).front().first;
    server.Stop();
}

// On a disk that holds one new pack but not two, the build ends with one line naming the pack it could not
// write and the system's reason, and both earlier packs stay: the player never runs half of a new build.
TEST_F(ShellProgramTest, ABuildOnADiskWithRoomForOneNewPackLeavesBothEarlierPacks) {
    SmallFileSystem disk(m_folder / "disk", "size=2m");
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here (that takes root)";
    const std::string content = m_folder / "game";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Hero_Handler_onInit.lub",
                            FileTesting::Bytes("function Hero.onInit ( )\nend\n"));
    const std::string out = m_folder / "disk/app";
    ASSERT_EQ(RunProgram({kBuilder, out, content}, m_folder).status, 0);
    const std::vector<uint8_t> earlier = FileTesting::ReadBytes(out + "/OruStartup.kvk");
    ASSERT_FALSE(earlier.empty());
    // New packs of about 300 KiB (the noise does not compress), with room for 450 KiB.
    FileTesting::WriteBytes(content + "/Resources/Sounds/Noise.bin", FileTesting::Pattern(300 * 1024, 3));
    const std::string room = m_folder / "disk/room";
    FileTesting::WriteBytes(room, std::vector<uint8_t>(450 * 1024, 'r'));
    disk.Fill();
    std::filesystem::remove(room);

    const ProgramRun build = RunProgram({kBuilder, out, content}, m_folder);
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(build.err, "oru-build: cannot write " + out + "/OruMain.kvk: No space left on device\n");
    EXPECT_EQ(build.out, "");
    EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruStartup.kvk") == earlier) << "the first pack was replaced";
    EXPECT_TRUE(FileTesting::ReadBytes(out + "/OruMain.kvk") == earlier);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"OruMain.kvk", "OruStartup.kvk"}));
}

// Without --data the player keeps its files in $XDG_DATA_HOME/oru-player, or without XDG_DATA_HOME in
// ~/.local/share/oru-player.
TEST_F(ShellProgramTest, TheDataFolderDefaultsToTheXDGDataFolder) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::string p = m_folder.Path();
    struct Case {
        std::vector<std::string> variables;
        std::string folder;
    } cases[] = {
        {{"HOME=" + p + "home", "XDG_DATA_HOME=" + p + "xdg"}, p + "xdg/oru-player"},
        {{"HOME=" + p + "home", "XDG_DATA_HOME="}, p + "home/.local/share/oru-player"},
        {{"HOME=" + p + "home", "XDG_DATA_HOME=relative"}, p + "home/.local/share/oru-player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables[1]);
        const ProgramRun run = RunProgram({kShell, "--headless", "--quiet", "--frames", "2", demo}, m_folder, c.variables);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(c.folder + "/OruClient.cfg")) << c.folder;
        EXPECT_TRUE(std::filesystem::is_regular_file(c.folder + "/OruLog.txt")) << c.folder;
        std::filesystem::remove_all(c.folder);
    }
    EXPECT_FALSE(std::filesystem::exists(p + "home/Documents"));
}


// A run that ends before its start-up game was loaded has not run it: no summary, one line on the standard
// error (the pack's own error when it is known by then, else that the run ended before the game started
// and what ended it) and status 1. The client starts in its first frame and loads a local pack's game in the
// second; a game that loads and then quits itself in its first frame has run.
TEST_F(ShellProgramTest, ARunThatEndsBeforeItsGameStartedSaysSoWithStatus1) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(demo);
    ASSERT_GT(pack.size(), 1000u);
    const std::string truncated = m_folder / "truncated.kvk";
    FileTesting::WriteBytes(truncated, std::vector<uint8_t>(pack.begin(), pack.begin() + 1000));
    const std::string text = m_folder / "notes.txt";
    FileTesting::WriteBytes(text, FileTesting::Bytes("Some notes, not a pack.\n"));
    const std::string noGame = m_folder / "nogame.kvk";
    PackTools::PackWriter writer;
    ASSERT_TRUE(writer.AddEntry("Resources/Scripts/x.lub", FileTesting::Bytes("x = 1")));
    ASSERT_TRUE(writer.WriteToFile(noGame, &error)) << error;
    ASSERT_FALSE(OneScriptGame(m_folder / "quitter", "Quitter_Handler_onInit",
                               "function Quitter.onInit ( )\n"
                               "    log.message ( \"Quitter: onInit\" )\n"
                               "    application.quit ( )\n"
                               "end\n",
                               "Quitter")
                     .empty());
    TestSupport::RefusingPort refusing;
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/game.kvk";
    TestSupport::TestHTTPServer silent(NoAnswer, 4, 280000);
    const std::string unanswered = silent.URL("/game.kvk");
    auto notStarted = [](const std::string& pack, const std::string& why) {
        return "oru-player: " + pack + ": the run ended before the game started (" + why + ")\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errors;  // the whole standard error
    };
    const std::vector<Case> cases = {
        {{"--frames", "1", demo}, 1, notStarted(demo, "the limit of 1 frame came first")},
        {{"--frames", "1", truncated}, 1, notStarted(truncated, "the limit of 1 frame came first")},
        {{"--frames", "2", truncated}, 1, "oru-player: " + truncated + ": not a pack, or a damaged one\n"},
        {{"--frames", "1", text}, 1, notStarted(text, "the limit of 1 frame came first")},
        {{"--seconds", "60", text}, 1, "oru-player: " + text + ": not a pack, or a damaged one\n"},
        {{"--frames", "1", noGame}, 1, notStarted(noGame, "the limit of 1 frame came first")},
        {{"--frames", "1", refused + "?key=secret"}, 1, notStarted(refused, "the limit of 1 frame came first")},
        {{"--frames", "2", unanswered}, 1, notStarted(unanswered, "the limit of 2 frames came first")},
        {{"--seconds", "3", unanswered}, 1, notStarted(unanswered, "the limit of 3 s came first")},
        {{"--frames", "2", demo}, 0, ""},
        {{"--seconds", "60", m_folder / "quitter.kvk"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& arg : c.args) name += arg + " ";
        SCOPED_TRACE(name);
        std::filesystem::remove_all(m_folder / "data");
        const ProgramRun run = Player(c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.err, c.errors);
        // The summary of a run that ran, and only of such a run.
        EXPECT_EQ(CountOf(run.out, " frames in ") + CountOf(run.out, " frame in "), c.status == 0 ? 1u : 0u) << run.out;
    }
    EXPECT_EQ(CountOf(Log(), "Quitter: onInit"), 1u) << Log();
}

// A stop signal during the start-up, from the moment the player has taken the signals over (first thing)
// or once it has made its data folder, ends the run as soon as the start-up can stop: no death by the
// signal, one line saying that the run ended before the game started, and what was written is whole.
TEST_F(ShellProgramTest, AStopSignalDuringTheStartUpEndsTheRunWithNothingHalfWritten) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::string data = m_folder / "data";
    // Whether the process has a handler of its own for the signal.
    auto catches = [](pid_t pid, int signal) { return InSignalMask(pid, "SigCgt", signal); };
    struct Trigger {
        const char* name;
        std::function<bool(pid_t, int)> reached;
    } triggers[] = {
        {"the signals taken over", catches},
        {"the data folder made", [&](pid_t, int) { return std::filesystem::exists(data); }},
    };
    for (const Trigger& trigger : triggers) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(trigger.name) + ", signal " + std::to_string(signal));
            std::filesystem::remove_all(data);
            const pid_t pid = Start({kShell, "--headless", "--data", data, demo}, m_folder.Path());
            ASSERT_GT(pid, 0);
            bool reached = false;
            for (int i = 0; i < 60000 && !reached; ++i) {
                reached = trigger.reached(pid, signal);
                if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(reached);
            ASSERT_EQ(kill(pid, signal), 0);
            double seconds = 0;
            const int status = WaitAtMostAMinute(pid, seconds);
            EXPECT_NE(status, 128 + signal) << "ended by the signal";
            const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
            const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
            if (Log().find("Demo: onInit") == std::string::npos) {
                EXPECT_EQ(status, 1);
                EXPECT_EQ(err, "oru-player: " + demo + ": the run ended before the game started (stopped by signal " +
                                   std::to_string(signal) + ")\n");
                EXPECT_EQ(CountOf(out, " frames in "), 0u) << out;
            } else {
                // The game started before the signal came: a run that ran.
                EXPECT_EQ(status, 0) << err;
                EXPECT_EQ(CountOf(out, " frames in "), 1u) << out;
            }
            // What the run wrote is whole: the configuration with its version, the log with its shutdown.
            if (std::filesystem::exists(data + "/OruClient.cfg")) {
                EXPECT_NE(FileTesting::ReadText(data + "/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                          std::string::npos);
            }
            if (std::filesystem::exists(data + "/OruLog.txt")) {
                const std::vector<std::string> lines = FileTesting::Lines(Log());
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels") << Log();
            }
        }
    }
}

// Two players on one data folder would write one log and one configuration: the second says the folder is
// in use in one line and stops with status 1, touching no file of the first, whose run goes on to its
// end. The lock goes with the first player.
TEST_F(ShellProgramTest, ASecondPlayerOnADataFolderInUseSaysSoAndTouchesNothing) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::string data = m_folder / "data";
    const std::string inUse = "oru-player: " + data + ": the data folder is in use by another player\n";
    {
        // Held as a player holds it, over the files of an earlier run, dated in the past.
        std::filesystem::create_directories(data);
        FileTesting::WriteBytes(data + "/OruLog.txt", FileTesting::Bytes("the first player's log\n"));
        FileTesting::WriteBytes(data + "/OruClient.cfg", FileTesting::Bytes("CurrentVersion=2.1.4.5\nShowLog=1\n"));
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        for (const char* file : {"OruLog.txt", "OruClient.cfg"}) std::filesystem::last_write_time(data + "/" + file, past);
        const int lock = open((data + "/OruPlayer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        auto entries = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(data)) names.push_back(entry.path().filename());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = entries();
        const ProgramRun second = Player({"--frames", "3", demo});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, inUse);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(FileTesting::ReadText(data + "/OruLog.txt"), "the first player's log\n");
        EXPECT_EQ(FileTesting::ReadText(data + "/OruClient.cfg"), "CurrentVersion=2.1.4.5\nShowLog=1\n");
        for (const char* file : {"OruLog.txt", "OruClient.cfg"})
            EXPECT_TRUE(std::filesystem::last_write_time(data + "/" + file) == past) << file;
        EXPECT_EQ(entries(), before);
        close(lock);
    }
    // A running player holds its folder until its run ends.
    std::filesystem::remove_all(data);
    const pid_t first = Start({kShell, "--headless", "--data", data, demo}, m_folder.Path());
    ASSERT_GT(first, 0);
    EXPECT_TRUE(WaitForLog("Demo: entered the scene DemoScene"));
    ExpectASecondPlayerRefused(data, demo);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    EXPECT_EQ(Wait(first), 0);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Demo: onInit"), 1u) << log;
    const std::vector<std::string> lines = FileTesting::Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels") << "the first run's log was cut";
    const ProgramRun third = Player({"--frames", "3", demo});
    EXPECT_EQ(third.status, 0) << third.err;
}

// One run as root in a user's data folder leaves its lock file owned by root, which the user cannot open for
// writing. A lock needs no write access: the user's later runs take it all the same, and it still keeps a
// second player out. As root the player runs as "nobody" (through setpriv) in a folder of nobody's with
// root's lock file; as another user the lock file is made read-only.
TEST_F(ShellProgramTest, ALockFileThatCannotBeWrittenStillLocksTheDataFolder) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::string data = m_folder / "data";
    const std::string lockFile = data + "/OruPlayer.lock";
    std::filesystem::create_directories(data);
    FileTesting::WriteBytes(lockFile, {});
    std::string why;
    std::vector<std::string> player = AsNobody(m_folder, why);
    if (!why.empty()) GTEST_SKIP() << why;
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(demo.c_str(), 0644), 0);
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(lockFile.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(chmod(lockFile.c_str(), 0444), 0);
    }
    for (const std::string& arg : {kShell, std::string("--headless"), std::string("--frames"), std::string("3"),
                                   std::string("--data"), data, demo})
        player.push_back(arg);
    const ProgramRun run = RunProgram(player, m_folder);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    // Held as a player holds it, through a read-only opening too: the next player says the folder is in use.
    const int held = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const ProgramRun second = RunProgram(player, m_folder);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "oru-player: " + data + ": the data folder is in use by another player\n");
    close(held);
}

// A usage or version that cannot be written (a full disk: /dev/full) was not given: the player says so in one
// line on the standard error and ends with status 1.
TEST_F(ShellProgramTest, AUsageOrVersionThatCannotBeWrittenEndsWithOneLine) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = RunProgram(AfterShellSetUp("exec >/dev/full", {kShell, option}), m_folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "oru-player: the standard output cannot be written: No space left on device\n");
    }
    // A file that takes only a part of the usage (`ulimit -f 1`: 512 bytes) keeps none of it. (It kept the
    // first 512 bytes.)
    const ProgramRun limited = RunProgram(AfterShellSetUp("ulimit -f 1", {kShell, "--help"}), m_folder);
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "oru-player: the standard output cannot be written: File too large\n");
    EXPECT_EQ(limited.out, "");
    // The same for a line about the command line on the standard error: a frames count of 600 digits.
    const ProgramRun refused =
        RunProgram(AfterShellSetUp("ulimit -f 1", {kShell, "--frames", std::string(600, '9')}), m_folder);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "") << "a part of it stayed";
}

// The descriptor limit (ulimit -n) that leaves a program started by Start free descriptors: besides its
// standard ones it inherits those that this process leaves open across exec (the test runner's among them).
int LimitLeavingFreeDescriptors(int free) {
    std::vector<bool> taken(256, false);
    taken[0] = taken[1] = taken[2] = true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::atoi(entry.path().filename().c_str());
        const int flags = fcntl(descriptor, F_GETFD);
        if (descriptor < 256 && flags >= 0 && !(flags & FD_CLOEXEC)) taken[descriptor] = true;
    }
    for (int descriptor = 0; descriptor < 256; ++descriptor)
        if (!taken[descriptor] && --free == 0) return descriptor + 1;
    return 256;
}

std::string UBSanWithoutTypeChecks(const FileTesting::TempFolder& folder) {
    return TestSupport::UBSanWithoutTypeChecks(folder / "ubsan.supp");
}

// When descriptors run out (ulimit -n) the start-up names the real reason: a pack that is there but cannot
// be opened is "Too many open files", not missing, and a folder that is there is not one that "could not be
// created". The player runs with one to six descriptors free, since how many the start-up takes depends on
// the machine; with some of them the pack is the first file that cannot be opened.
TEST_F(ShellProgramTest, RunningOutOfDescriptorsIsNamedAsSuch) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    const std::string ubsan = UBSanWithoutTypeChecks(m_folder);
    const std::string packLine = "oru-player: " + demo + ": Too many open files\n";
    bool packNamed = false;
    for (int free = 1; free <= 6; ++free) {
        const std::string limit = std::to_string(LimitLeavingFreeDescriptors(free));
        SCOPED_TRACE(std::to_string(free) + " free: ulimit -n " + limit);
        std::filesystem::remove_all(m_folder / "data");
        const ProgramRun run = RunProgram(
            AfterShellSetUp("ulimit -n " + limit, {kShell, "--headless", "--frames", "3", "--data", m_folder / "data", demo}),
            m_folder, {ubsan});
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
        for (const std::string& output : {run.out, run.err}) {
            EXPECT_EQ(output.find("No such file or directory"), std::string::npos) << output;
            EXPECT_EQ(output.find("Could not create directory"), std::string::npos) << output;
        }
        if (run.err.find(demo) != std::string::npos) {
            EXPECT_NE(run.err.find(packLine), std::string::npos) << run.err;
            packNamed = true;
        }
    }
    EXPECT_TRUE(packNamed) << "no limit made the pack the file that could not be opened";
}

// With a display, running out of descriptors is named as such too: the display "cannot be reached: Too many
// open files" (it was said not to answer), the headless view that could not be made either says why, and
// a pack is never said to be damaged for it. The player runs with one to eight descriptors free; with the
// fewest, neither the display nor the view can be had.
TEST_F(ShellProgramTest, RunningOutOfDescriptorsWithADisplayIsNamedAsSuch) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const std::string ubsan = UBSanWithoutTypeChecks(m_folder);
    const std::string displayLine =
        "GLES window: the display " + server.Display() + " cannot be reached: Too many open files\n";
    const std::string viewLine = "oru-player: no OpenGL ES view could be made: ";
    bool displayNamed = false, viewNamed = false;
    for (int free = 1; free <= 8; ++free) {
        const std::string limit = std::to_string(LimitLeavingFreeDescriptors(free));
        SCOPED_TRACE(std::to_string(free) + " free: ulimit -n " + limit);
        std::filesystem::remove_all(m_folder / "data");
        const ProgramRun run = RunProgram(
            AfterShellSetUp("ulimit -n " + limit, {kShell, "--frames", "3", "--data", m_folder / "data", demo}),
            m_folder, {ubsan, "DISPLAY=" + server.Display(), "WAYLAND_DISPLAY="});
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
        for (const std::string& output : {run.out, run.err}) {
            EXPECT_EQ(output.find("does not answer"), std::string::npos) << output;
            EXPECT_EQ(output.find("not a pack, or a damaged one"), std::string::npos) << output;
            EXPECT_EQ(output.find("No such file or directory"), std::string::npos) << output;
        }
        displayNamed = displayNamed || run.out.find(displayLine) != std::string::npos;
        const size_t view = run.err.find(viewLine);
        if (view == std::string::npos) continue;
        const std::string line = run.err.substr(view, run.err.find('\n', view) - view);
        EXPECT_NE(line.find(": Too many open files"), std::string::npos) << line;
        viewNamed = true;
    }
    EXPECT_TRUE(displayNamed) << "no limit left the display without a connection";
    EXPECT_TRUE(viewNamed) << "no limit left the player without a view";
}

// Two games that launch each other switch packs as often as they like: a switch keeps nothing open, so
// with a few descriptors more than one game needs (ulimit -n) they switch well over a hundred times and the
// run ends well. Each switch kept three descriptors before, until the next pack could not be opened and
// the launch never completed.
TEST_F(ShellProgramTest, GamesThatLaunchEachOtherSwitchWithoutEndWithFewDescriptors) {
    const auto game = [&](const std::string& name, const std::string& other) {
        const std::string content = m_folder / name;
        FileTesting::WriteBytes(content + "/Resources/Scripts/" + name + "_Handler_onEnterFrame.lub",
                                FileTesting::Bytes("function " + name + ".onEnterFrame ( )\n"
                                                   "    frames = ( frames or 0 ) + 1\n"
                                                   "    if frames == 2 then system.launch ( \"file://" +
                                                   m_folder / (other + ".kvk") + "\", \"none\" ) end\n"
                                                   "end\n"));
        std::vector<std::string> notes;
        std::string error;
        EXPECT_TRUE(DemoTools::BuildGamePack(content, m_folder / (name + ".kvk"), name, notes, error)) << error;
    };
    game("Ping", "Pong");
    game("Pong", "Ping");
    const std::string limit = std::to_string(LimitLeavingFreeDescriptors(16));
    const ProgramRun run = RunProgram(
        AfterShellSetUp("ulimit -n " + limit,
                        {kShell, "--headless", "--frames", "400", "--data", m_folder / "data", m_folder / "Ping.kvk"}),
        m_folder, {UBSanWithoutTypeChecks(m_folder)});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = Log();
    EXPECT_GE(CountOf(log, "Loaded game 'Pong'"), 60u);
    EXPECT_EQ(CountOf(log, "failed to load"), 0u);
    EXPECT_EQ(CountOf(log, "Too many open files"), 0u);
}

// With HOME unset or empty (and no XDG_DATA_HOME) the data folder lies in the home folder that the password
// database gives the user; a user without one there gets one line and status 1. The player runs as
// "nobody" (whose home folder, /nonexistent, it cannot make) and as a user the database does not know,
// through setpriv, so as root.
TEST_F(ShellProgramTest, WithoutHomeTheDataFolderLiesInThePasswordDatabasesHomeFolder) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (geteuid() != 0 || ::access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const struct passwd* nobody = getpwnam("nobody");
    if (!nobody || nobody->pw_dir[0] != '/' || std::filesystem::exists(nobody->pw_dir))
        GTEST_SKIP() << "no user 'nobody' whose home folder does not exist";
    const std::string nobodyHome = nobody->pw_dir;
    const uid_t nobodyID = nobody->pw_uid;
    uid_t unknown = 54321;
    while (getpwuid(unknown)) ++unknown;
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(demo.c_str(), 0644), 0);
    struct Case {
        uid_t user;
        const char* home;  // the variable as given: "HOME" removes it
        std::string errors;
    } cases[] = {
        {nobodyID, "HOME", "oru-player: " + nobodyHome + "/.local/share/oru-player: the data folder cannot be made: "
                           "Permission denied\n"},
        {nobodyID, "HOME=", "oru-player: " + nobodyHome + "/.local/share/oru-player: the data folder cannot be made: "
                            "Permission denied\n"},
        {unknown, "HOME", "oru-player: no data folder: HOME is unset or empty and the password database gives user " +
                              std::to_string(unknown) + " no home folder to use; give one with --data DIR\n"},
        {unknown, "HOME=", "oru-player: no data folder: HOME is unset or empty and the password database gives user " +
                               std::to_string(unknown) + " no home folder to use; give one with --data DIR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + " " + c.home);
        const std::string id = std::to_string(c.user);
        const ProgramRun run = RunProgram({setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", kShell,
                                           "--headless", "--frames", "3", demo},
                                          m_folder, {c.home, "XDG_DATA_HOME"});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err, c.errors);
    }
}

}  // namespace

// A connection to the display that breaks (`xkill -id`, `xdotool windowkill`, an X server that goes away)
// ends the run at once through as much of the shutdown as runs without the display: the game's data and the
// configuration saved, the summary, one line naming the display and status 1; not Xlib's own line and exit,
// nor Mesa's loop on the broken connection (a minute at full speed) first. The break is met either while
// the window's events are read or while a frame is shown, so the demo runs several times; a script that
// never returns meets it when it asks whether to stop.
TEST_F(ShellProgramTest, ABrokenConnectionToTheDisplayEndsTheRunThroughTheShutdownThatCanRunWithoutIt) {
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const std::string content = ShellTesting::DemoContentWithFrameProbe(m_folder);
    FileTesting::WriteBytes(content + "/Resources/Scripts/Keeper_Handler_onApplicationWillQuit.lub",
                            FileTesting::Bytes(kSavesAtQuit));
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(content, m_folder / "demo.kvk", error)) << error;
    FileTesting::WriteBytes(m_folder / "looping/Resources/Scripts/Keeper_Handler_onApplicationWillQuit.lub",
                            FileTesting::Bytes(kSavesAtQuit));
    struct Case {
        const char* name;
        std::string pack;
        const char* running;  // the log line that shows the game runs
    } cases[] = {
        {"the demo's frames, first run", m_folder / "demo.kvk", ShellTesting::kProbeFrameLine},
        {"the demo's frames, second run", m_folder / "demo.kvk", ShellTesting::kProbeFrameLine},
        {"the demo's frames, third run", m_folder / "demo.kvk", ShellTesting::kProbeFrameLine},
        {"a script that never returns", LoopingGame(), "Looper: onInit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double seconds = 0;
        EXPECT_EQ(RunAndActOnTheWindow(c.pack, c.running, ShellTesting::KillClientOfWindowNamed, seconds), 1);
        EXPECT_LT(seconds, 30.0) << "the run went on after the break";
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"),
                  "oru-player: the display " + server.Display() + " was lost: the connection to its X server broke\n");
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, " frames in "), 1u) << "no summary line";
        const std::vector<std::string> lines = FileTesting::Lines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(LogText(lines.back()), "Unregistered All AIModels") << "the shutdown did not finish";
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
        EXPECT_TRUE(HasSavedProgress(m_folder / "data")) << "the game's data was not saved";
    }
}

// A stop signal that the caller ignored stays ignored, as in any program: under nohup (SIGHUP ignored) or as
// a script's background job (SIGINT ignored) the game goes on after them, and SIGTERM still ends the run
// through the normal shutdown.
TEST_F(ShellProgramTest, StopSignalsTheCallerIgnoredStayIgnored) {
    const std::string content = ShellTesting::DemoContentWithFrameProbe(m_folder);
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(content, m_folder / "demo.kvk", error)) << error;
    const pid_t pid = Start(AfterShellSetUp("trap '' HUP INT", {kShell, "--headless", "--data", m_folder / "data",
                                                                m_folder / "demo.kvk"}),
                            m_folder.Path());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForLog(ShellTesting::kProbeFrameLine));
    for (const int signal : {SIGHUP, SIGINT}) {
        EXPECT_TRUE(InSignalMask(pid, "SigIgn", signal)) << signal;
        EXPECT_FALSE(InSignalMask(pid, "SigCgt", signal)) << signal;
    }
    EXPECT_TRUE(InSignalMask(pid, "SigCgt", SIGTERM));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    // The game goes on well past the signals (bounded, so a player that stopped fails).
    const size_t frames = CountOf(Log(), ShellTesting::kProbeFrameLine);
    bool wentOn = false;
    for (int i = 0; i < 1200 && !wentOn; ++i) {
        wentOn = CountOf(Log(), ShellTesting::kProbeFrameLine) >= frames + 30;
        if (!wentOn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(wentOn) << "the game stopped";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 0);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Stopped by signal "), 1u) << log;
    EXPECT_EQ(CountOf(log, "Stopped by signal 15\n"), 1u) << log;
    EXPECT_EQ(LogText(FileTesting::Lines(log).back()), "Unregistered All AIModels");
}

// Expects the lines of expected one after the other in text, from the first one's first place on.
void ExpectLinesInARow(const std::string& text, const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = FileTesting::Lines(text);
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end()) << text.substr(0, 2000);
    const size_t at = static_cast<size_t>(first - lines.begin());
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string line = at + i < lines.size() ? lines[at + i] : "(no line)";
        ASSERT_EQ(line.substr(0, 300), expected[i].substr(0, 300)) << "line " << i << " after the first";
        ASSERT_EQ(line, expected[i]) << "line " << i << " after the first, " << line.size() << " bytes";
    }
}

// The N of a "N console lines were left out..." line in text, or 0.
uint64_t LeftOutIn(const std::string& text, const std::string& after) {
    const size_t at = text.find(" console lines were left out" + after);
    if (at == std::string::npos) return 0;
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    return std::stoull(text.substr(begin, at - begin));
}

// A standard output that nobody reads (a FIFO held open and never read, as a paused pager leaves it) holds
// neither the frames, nor the limit, nor a stop: a console line that does not fit is left out and counted,
// and the log file keeps every line. The count is told in the output once it is read again, otherwise at the
// end in one line on the standard error. The game says 4,000 lines and then nothing, so that an output read
// again drains however fast the frames come.
TEST_F(ShellProgramTest, AnOutputThatNobodyReadsHoldsNeitherTheFramesNorAStop) {
    const std::string game = OneScriptGame(m_folder / "talking", "Talker_Handler_onEnterFrame",
                                           "function Talker.onEnterFrame ( )\n"
                                           "    for i = 1, 50 do\n"
                                           "        n = ( n or 0 ) + 1\n"
                                           "        if n > 4000 then return end\n"
                                           "        log.message ( \"Talker: line \" .. n .. \" " +
                                               std::string(200, 'x') +
                                               "\" )\n"
                                               "    end\n"
                                               "end\n",
                                           "Talking");
    ASSERT_FALSE(game.empty());
    const std::string fifo = m_folder / "console";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    enum class Then { kFrameLimit, kStopSignal, kReadAgain };
    struct Case {
        const char* name;
        Then then;
    } cases[] = {
        {"the frame limit", Then::kFrameLimit},
        {"SIGTERM", Then::kStopSignal},
        {"the output read again, then SIGTERM", Then::kReadAgain},
    };
    const std::string toldInOutput = " console lines were left out while the output was not read\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        // Held open for reading (so the player's output has a reader) and read only when the case says.
        const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        std::vector<std::string> player = {kShell, "--headless", "--data", m_folder / "data"};
        if (c.then == Then::kFrameLimit) player.insert(player.end(), {"--frames", "60"});
        player.push_back(game);
        const pid_t pid = Start(AfterShellSetUp("exec >'" + fifo + "'", player), m_folder.Path());
        ASSERT_GT(pid, 0);
        std::string out;
        if (c.then != Then::kFrameLimit) {
            // 3,000 lines of 220 bytes: the FIFO's 64 KiB are full, and so are the player's 128 KiB of lines that
            // wait for it.
            EXPECT_TRUE(WaitForLog("Talker: line 3000 ")) << Log();
            if (c.then == Then::kReadAgain) {
                bool told = false;
                for (int i = 0; i < 1200 && !told; ++i) {
                    out += ReadWhatIsThere(held);
                    told = out.find(toldInOutput) != std::string::npos;
                    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                EXPECT_TRUE(told) << "the lines left out were not told once the output was read";
            }
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        }
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << "the full output held the run";
        out += ReadWhatIsThere(held);
        close(held);
        const std::string log = Log();
        const size_t written = CountOf(log, "Talker: line ");
        ASSERT_GT(written, 2000u) << log;
        EXPECT_NE(log.find("Talker: line " + std::to_string(written) + " "), std::string::npos)
            << "the log file does not hold every line";
        const size_t shown = CountOf(out, "Talker: line ");
        EXPECT_LT(shown, written);
        const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
        // The lines left out are told: in the output when it was read again, else on the standard error.
        const uint64_t told = c.then == Then::kReadAgain
                                  ? LeftOutIn(out, " while the output was not read\n")
                                  : LeftOutIn(err, ": the standard output was not read\n");
        EXPECT_GT(told, 0u) << err;
        if (c.then != Then::kReadAgain) {
            EXPECT_EQ(FileTesting::Lines(err).size(), 1u) << err;
            EXPECT_EQ(err.rfind("oru-player: ", 0), 0u) << err;
            // Every line was shown or counted (the count includes the few other console lines left out).
            EXPECT_GE(shown + told, written);
            EXPECT_LE(shown + told, written + 20);
        }
        // Lines are left out whole: each one shown is whole.
        for (const std::string& line : FileTesting::Lines(out)) {
            if (line.find("Talker: line ") == std::string::npos) continue;
            EXPECT_EQ(line.rfind("Talker: line ", 0), 0u) << line;
            EXPECT_TRUE(line.size() > 213 && line.compare(line.size() - 201, 201, " " + std::string(200, 'x')) == 0)
                << line;
        }
    }
}

// A quiet run that writes no log file shows its errors on the standard error. When nobody reads it (a FIFO
// held open and never read), an error line that it does not take is left out: the frames go on and a stop
// signal ends the run through its normal shutdown.
TEST_F(ShellProgramTest, AStandardErrorThatNobodyReadsHoldsNeitherTheFramesNorAStop) {
    const std::string game = OneScriptGame(m_folder / "failing", "Failer_Handler_onEnterFrame",
                                           "function Failer.onEnterFrame ( )\n"
                                           "    n = ( n or 0 ) + 1\n"
                                           "    if n == 601 then\n"
                                           "        application.setCurrentUserEnvironmentName ( \"Errors\" )\n"
                                           "        application.setCurrentUserEnvironmentVariable ( \"n\", n )\n"
                                           "        application.saveCurrentUserEnvironment ( )\n"
                                           "    end\n"
                                           "    if n <= 600 then error ( \"Failer: error \" .. n .. \" " +
                                               std::string(200, 'x') +
                                               "\" ) end\n"
                                               "end\n",
                                           "Failing");
    ASSERT_FALSE(game.empty());
    // The first run writes the configuration: a later run writes no log file.
    ASSERT_EQ(Player({"--frames", "30", game}).status, 0);
    const std::string firstLog = Log();
    const std::string fifo = m_folder / "errors";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const pid_t pid = Start(AfterShellSetUp("exec 2>'" + fifo + "'",
                                            {kShell, "--headless", "--quiet", "--data", m_folder / "data", game}),
                            m_folder.Path());
    ASSERT_GT(pid, 0);
    // 600 lines of more than 220 bytes, one a frame, are far more than the FIFO holds; the game saves its
    // data in the frame after the last (a minute at most, so that a run held by its errors fails).
    bool saved = false;
    for (int i = 0; i < 1200 && !saved; ++i) {
        saved = !FindFile(m_folder / "data", "Errors.kvs").empty();
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(saved) << "the frames stopped";
    int waiting = 0;
    EXPECT_EQ(ioctl(held, FIONREAD, &waiting), 0);
    EXPECT_GE(waiting, 60000) << "the errors did not fill the standard error";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << "the full standard error held the run";
    const std::string errors = ReadWhatIsThere(held);
    close(held);
    EXPECT_EQ(Log(), firstLog) << "the run wrote a log file";
    // Lines are left out whole: each one shown is whole.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.substr(0, errors.find('\n')).find("Failer: error 1 "), std::string::npos) << errors.substr(0, 300);
    for (const std::string& line : FileTesting::Lines(errors)) {
        if (line.find("Failer: error ") == std::string::npos) continue;
        EXPECT_TRUE(line.size() > 213 && line.compare(line.size() - 201, 201, " " + std::string(200, 'x')) == 0)
            << line;
    }
}

// A script's print is a console line: whole, in Lua's own form (tostring of each argument, tabs between),
// and in its place among the player's own lines, in a file and in a pipe alike. (Written through the C
// library's buffer, it came out in pieces, with console lines inside and ahead of printed ones.)
TEST_F(ShellProgramTest, AScriptsPrintedLinesKeepTheirPlaceAmongTheConsoleLines) {
    const std::string game = OneScriptGame(m_folder / "printing", "Printer_Handler_onInit",
                                           "function Printer.onInit ( )\n"
                                           "    log.message ( \"Printer: before\" )\n"
                                           "    for i = 1, 2000 do print ( \"P\" .. i, \"-------\", i / 2, i > 1000, nil ) end\n"
                                           "    log.message ( \"Printer: after\" )\n"
                                           "end\n",
                                           "Printing");
    ASSERT_FALSE(game.empty());
    std::vector<std::string> expected = {"Printer: before"};
    for (int i = 1; i <= 2000; ++i) {
        char half[32];
        std::snprintf(half, sizeof half, "%.14g", i / 2.0);
        expected.push_back("P" + std::to_string(i) + "\t-------\t" + half + (i > 1000 ? "\ttrue" : "\tfalse") + "\tnil");
    }
    expected.push_back("Printer: after");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "the output a pipe" : "the output a file");
        const ProgramRun run = PlayerForThreeFrames(game, pipe);
        EXPECT_EQ(run.status, 0) << run.err;
        ExpectLinesInARow(run.out, expected);
        EXPECT_EQ(CountOf(run.out, "3 frames in "), 1u);
    }
}

// A script that prints each frame into an output that nobody reads (a FIFO held open and never read) holds
// neither the frames, nor the time limit, nor a stop: its lines are left out and counted as the console's
// are, and nothing at the end of the process waits for the output.
TEST_F(ShellProgramTest, PrintingIntoAnOutputThatNobodyReadsHoldsNeitherTheLimitNorAStop) {
    const std::string game = OneScriptGame(m_folder / "chatting", "Chatter_Handler_onEnterFrame",
                                           "function Chatter.onEnterFrame ( )\n"
                                           "    n = ( n or 0 ) + 1\n"
                                           "    for i = 1, 20 do print ( \"Chatter: \" .. n .. \" " +
                                               std::string(200, 'x') +
                                               "\" ) end\n"
                                               "    if n % 100 == 0 then log.message ( \"Chatter: frame \" .. n ) end\n"
                                               "end\n",
                                           "Chatting");
    ASSERT_FALSE(game.empty());
    const std::string fifo = m_folder / "console";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "the time limit");
        std::filesystem::remove_all(m_folder / "data");
        const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        std::vector<std::string> player = {kShell, "--headless", "--data", m_folder / "data"};
        if (!signal) player.insert(player.end(), {"--seconds", "3"});
        player.push_back(game);
        const pid_t pid = Start(AfterShellSetUp("exec >'" + fifo + "'", player), m_folder.Path());
        ASSERT_GT(pid, 0);
        if (signal) {
            // 200 frames print 800 KiB, far more than the FIFO and the console's lines in waiting hold.
            EXPECT_TRUE(WaitForLog("Chatter: frame 200\n")) << "the frames stopped";
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        }
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << "the full output held the run";
        int waiting = 0;
        EXPECT_EQ(ioctl(held, FIONREAD, &waiting), 0);
        EXPECT_GE(waiting, 60000) << "the lines did not fill the output";
        close(held);
        const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_EQ(FileTesting::Lines(err).size(), 1u) << err;
        EXPECT_GT(LeftOutIn(err, ": the standard output was not read\n"), 1000u) << err;
        EXPECT_EQ(CountOf(Log(), signal ? "Stopped by signal 15\n" : " frames in "), 1u) << Log();
    }
}

// Whether nobody holds the lock of the file at path now.
bool IsUnlocked(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = file >= 0 && flock(file, LOCK_EX | LOCK_NB) == 0;
    if (file >= 0) close(file);
    return free;
}

// Waits (a minute at most) until nobody holds the lock of the file at path.
bool WaitUntilUnlocked(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (IsUnlocked(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Every console line reaches an output that is read, however late its reader starts or however slowly it
// reads: at the end of the run the player goes on writing while the output takes its lines. The game prints
// 2,000 lines (120 KB: more than a pipe holds, less than a pipe and the lines in waiting) in its first
// handler, and the run ends at its fifth frame. (The end wrote once and left out what the pipe did not take,
// as if nobody read it.)
TEST_F(ShellProgramTest, EveryLineReachesAReaderThatStartsLateOrReadsSlowly) {
    const std::string game = OneScriptGame(m_folder / "reading", "Reader_Handler_onInit",
                                           "function Reader.onInit ( )\n"
                                           "    for i = 1, 2000 do print ( \"Reader: line \" .. i .. \" \" .. "
                                           "string.rep ( \"x\", 40 ) ) end\n"
                                           "end\n",
                                           "Reading");
    ASSERT_FALSE(game.empty());
    std::vector<std::string> expected;
    for (int i = 1; i <= 2000; ++i)
        expected.push_back("Reader: line " + std::to_string(i) + " " + std::string(40, 'x'));
    const std::string fifo = m_folder / "console";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        const char* name;
        bool late;    // the reader starts once the run has ended (`| (sleep 0.3; cat)`)
        size_t most;  // else it reads at most so many bytes every pause
        int pause;
    } cases[] = {
        {"a reader that starts once the run has ended", true, SIZE_MAX, 2},
        {"a reader that takes 4 KiB every 20 ms", false, 4096, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        // Held open for reading, so that the player's output has a reader from its start.
        const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const std::vector<std::string> player = {kShell, "--headless", "--frames", "5", "--data", m_folder / "data", game};
        const pid_t pid = Start(AfterShellSetUp("exec >'" + fifo + "'", player), m_folder.Path());
        ASSERT_GT(pid, 0);
        // The run is over once its log is complete and its data folder is free for the next run.
        if (c.late) {
            EXPECT_TRUE(WaitForLog("Unregistered All AIModels\n"));
            EXPECT_TRUE(WaitUntilUnlocked(m_folder / "data/OruPlayer.lock"));
        }
        int status = -1;
        const std::string out = ReadWhileItRuns(held, pid, status, c.most, std::chrono::milliseconds(c.pause));
        close(held);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
        ExpectLinesInARow(out, expected);
        EXPECT_EQ(CountOf(out, "5 frames in "), 1u);
    }
}

// A printed line longer than the lines that may wait in memory (a 200,000-byte and a 1 MiB print) goes out
// whole, in its place among the others: into a file at once, into a pipe as its reader takes it. (Both
// were left out, as if nobody read the output.)
TEST_F(ShellProgramTest, APrintedLineLongerThanTheLinesInWaitingGoesOutWhole) {
    const std::string game = OneScriptGame(m_folder / "long", "Longer_Handler_onInit",
                                           "function Longer.onInit ( )\n"
                                           "    print ( \"Longer: before\" )\n"
                                           "    print ( string.rep ( \"a\", 200000 ) )\n"
                                           "    print ( string.rep ( \"b\", 1048576 ) )\n"
                                           "    print ( \"Longer: after\" )\n"
                                           "end\n",
                                           "Long");
    ASSERT_FALSE(game.empty());
    const std::vector<std::string> expected = {"Longer: before", std::string(200000, 'a'), std::string(1048576, 'b'),
                                               "Longer: after"};
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "the output a pipe" : "the output a file");
        const ProgramRun run = PlayerForThreeFrames(game, pipe);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        ExpectLinesInARow(run.out, expected);
    }
}

// Whether every line of text is whole: a line of the game's (it begins with prefix) ends with its filler, and
// the player's own lines on the standard error ("oru-player: ...") begin their line. Names the first line
// that is not.
testing::AssertionResult LinesAreWhole(const std::string& text, const std::string& prefix, const std::string& filler) {
    if (!text.empty() && text.back() != '\n') return testing::AssertionFailure() << "the text ends in a line in part";
    for (const std::string& line : FileTesting::Lines(text)) {
        const size_t game = line.find(prefix), player = line.find("oru-player: ");
        bool whole = game == std::string::npos && (player == std::string::npos || player == 0);
        if (game == 0) {
            // prefix, the line's number ("frame.line") and the filler, nothing else.
            const size_t space = line.find(' ', prefix.size());
            whole = space != std::string::npos &&
                    line.find_first_not_of("0123456789.", prefix.size()) == space &&
                    line.compare(space + 1, std::string::npos, filler) == 0;
        }
        if (!whole)
            return testing::AssertionFailure() << "not whole: " << line.substr(0, 100) << "..."
                                               << line.substr(line.size() > 100 ? line.size() - 100 : 0);
    }
    return testing::AssertionSuccess();
}

// The standard output and error in one pipe that is read only after the player has ended (`2>&1 | (sleep 5;
// cat)`): no line is left in part, none is cut by another, and the last one says how many were left out.
// The game prints lines longer than a pipe takes in one piece (4 KiB), so that the pipe fills in the
// middle of one. (The pipe ended in a line in part, with the line that told what was left out straight
// after it.)
TEST_F(ShellProgramTest, TwoStreamsInOnePipeReadLateGetWholeLinesOnly) {
    std::string alphabet;
    for (int i = 0; i < 192; ++i) alphabet += "abcdefghijklmnopqrstuvwxyz";
    const std::string game = OneScriptGame(m_folder / "cutting", "Cutter_Handler_onEnterFrame",
                                           "function Cutter.onEnterFrame ( )\n"
                                           "    n = ( n or 0 ) + 1\n"
                                           "    for i = 1, 5 do print ( \"Cutter: \" .. n .. \".\" .. i .. \" " +
                                               alphabet +
                                               "\" ) end\n"
                                               "end\n",
                                           "Cutting");
    ASSERT_FALSE(game.empty());
    const std::string fifo = m_folder / "console";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const pid_t pid = Start(AfterShellSetUp("exec >'" + fifo + "' 2>&1", {kShell, "--headless", "--seconds", "2",
                                                                          "--data", m_folder / "data", game}),
                            m_folder.Path());
    ASSERT_GT(pid, 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0);
    const std::string out = ReadWhatIsThere(held);
    close(held);
    EXPECT_GT(CountOf(out, "Cutter: "), 0u);
    EXPECT_TRUE(LinesAreWhole(out, "Cutter: ", alphabet));
    const std::vector<std::string> lines = FileTesting::Lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("oru-player: ", 0), 0u) << lines.back().substr(0, 300);
    EXPECT_GT(LeftOutIn(lines.back() + "\n", ": the standard output was not read\n"), 0u)
        << lines.back().substr(0, 300);
}

// A pseudo-terminal: the test holds its master end, as a terminal emulator does, and its slave end too, so
// that what the player wrote stays readable after the player has gone.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        char name[64];
        if (ptsname_r(m_master, name, sizeof name) != 0) return;
        m_slave = name;
        m_heldSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal() {
        CloseMaster();
        if (m_heldSlave >= 0) close(m_heldSlave);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Open() const { return m_master >= 0 && m_heldSlave >= 0; }
    int Master() const { return m_master; }
    const std::string& Slave() const { return m_slave; }
    /// Closes the master end, as a terminal emulator whose window is closed does: the terminal hangs up.
    void CloseMaster() {
        if (m_master >= 0) close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_heldSlave = -1;
    std::string m_slave;
};

// Text read from a terminal, its line ends ("\r\n") made "\n".
std::string WithoutReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A terminal that draws slowly (its master end read 2 KiB every 20 ms) while a game prints far more than it
// draws (50 lines of 200 bytes a frame), in a run that fails (its saved data cannot be written): every line
// it shows is whole, and the run's last lines reach it: the line that says why the run failed, the summary
// and the count of the lines left out. (The terminal showed the output up to the middle of a line, and none
// of them.)
TEST_F(ShellProgramTest, ATerminalThatDrawsSlowlyShowsTheRunsLastLinesWhole) {
    // The saving game, which also prints in each frame.
    FileTesting::WriteBytes(m_folder / "saving/Resources/Scripts/Saver_Handler_onEnterFrame.lub",
                            FileTesting::Bytes("function Saver.onEnterFrame ( )\n"
                                               "    n = ( n or 0 ) + 1\n"
                                               "    for i = 1, 50 do print ( \"Teller: \" .. n .. \".\" .. i .. \" \" .. "
                                               "string.rep ( \"x\", 200 ) ) end\n"
                                               "end\n"));
    const std::string game = SavingGame(m_folder);
    ASSERT_FALSE(game.empty());
    // A first run saves the game's data; a folder in its place makes the next save fail.
    ASSERT_EQ(Player({"--frames", "3", game}).status, 0);
    const std::string saved = FindFile(m_folder / "data", "Progress.kvs");
    ASSERT_FALSE(saved.empty());
    ASSERT_TRUE(std::filesystem::remove(saved));
    ASSERT_TRUE(std::filesystem::create_directory(saved));
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Open());
    const pid_t pid = Start(AfterShellSetUp("exec >'" + terminal.Slave() + "' 2>&1",
                                            {kShell, "--headless", "--seconds", "2", "--data", m_folder / "data", game}),
                            m_folder.Path());
    ASSERT_GT(pid, 0);
    int status = -1;
    const std::string out =
        WithoutReturns(ReadWhileItRuns(terminal.Master(), pid, status, 2048, std::chrono::milliseconds(20)));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(LinesAreWhole(out, "Teller: ", std::string(200, 'x')));
    EXPECT_EQ(CountOf(out, "\noru-player: " + saved + ": the game's saved data cannot be written: "), 1u)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    const size_t summary = out.find(" frames in ");
    ASSERT_NE(summary, std::string::npos) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    // Lines were left out until the end: the count comes after the summary.
    EXPECT_GT(LeftOutIn(out.substr(summary), " while the output was not read\n"), 0u)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

// Past the moment within which a SIGINT or SIGTERM is a copy of the first, with room for the first's handler
// to have run a little after the signal left the pending set.
const std::chrono::milliseconds kPastTheCopiesMoment(Shell::kStopCopiesMilliseconds + 1000);

// Waits (a minute at most) until a signal sent to the process pid is no longer pending: it was delivered.
bool WaitUntilDelivered(pid_t pid, int signal) {
    for (int i = 0; i < 60000; ++i) {
        if (!InSignalMask(pid, "ShdPnd", signal) && !InSignalMask(pid, "SigPnd", signal)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A closing terminal sends SIGHUP more than once (the shell passes its own on to its jobs, and the kernel
// sends another when the shell has gone): a second one changes nothing, and the run ends through the normal
// shutdown. A second SIGINT or SIGTERM, which only a user sends, past the moment within which it would be a copy
// of the first, ends at once a process that the first did not stop (it waits on a display that stopped
// answering, where the stop does not reach), also when the player is the first process of a PID namespace,
// which no signal's default action ends. (The second SIGHUP found the default action and killed the player
// before its shutdown; as the first process, the second SIGINT or SIGTERM was dropped, and the stop's watchdog
// ended the player 5 s later with status 1.)
TEST_F(ShellProgramTest, ASecondSighupChangesNothingWhileASecondSigintOrSigtermEndsTheProcess) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const std::string drawing = m_folder / "probe.kvk";
    ASSERT_TRUE(DemoTools::BuildDemoPack(ShellTesting::DemoContentWithFrameProbe(m_folder), drawing, error)) << error;
    const std::string whyNoNamespace = WhyNoPIDNamespace(m_folder);
    const struct Case {
        const char* name;
        bool stuck;  // the player draws in a window on a display that stops answering, not headless
        int signal;
        int status;
        bool firstProcess;  // the player runs as the first process of a PID namespace
    } cases[] = {
        {"two SIGHUPs", false, SIGHUP, 0, false},
        {"two SIGINTs, the first not obeyed", true, SIGINT, 128 + SIGINT, false},
        {"two SIGTERMs, the first not obeyed", true, SIGTERM, 128 + SIGTERM, false},
        {"two SIGHUPs to the first process", false, SIGHUP, 0, true},
        {"two SIGINTs to the first process", true, SIGINT, 128 + SIGINT, true},
        {"two SIGTERMs to the first process", true, SIGTERM, 128 + SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.firstProcess && !whyNoNamespace.empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << whyNoNamespace << "\n";
            continue;
        }
        std::filesystem::remove_all(m_folder / "data");
        const std::vector<std::string> player = {kShell, c.stuck ? "--window" : "--headless", "--data",
                                                 m_folder / "data", c.stuck ? drawing : demo};
        const pid_t pid = Start(c.firstProcess ? AsFirstProcess(player) : player, m_folder.Path());
        ASSERT_GT(pid, 0);
        // The signals go to the player itself (unshare passes none on).
        const pid_t target = c.firstProcess ? FirstProcessOf(pid) : pid;
        ASSERT_GT(target, 0);
        EXPECT_TRUE(WaitForLog(c.stuck ? ShellTesting::kProbeFrameLine : "Demo: entered the scene DemoScene"));
        if (c.stuck) {
            server.Pause();
            EXPECT_TRUE(WaitsForTheDisplay(target)) << "the player never waited for the display";
        }
        ASSERT_EQ(kill(target, c.signal), 0);
        EXPECT_TRUE(WaitUntilDelivered(target, c.signal));
        // The user's second SIGINT or SIGTERM: a copy of the first comes within its moment, which only the
        // clock tells (a busy machine lengthens the wait, never shortens it). A player that the first SIGHUP
        // stops may be gone by then.
        if (c.stuck) std::this_thread::sleep_for(kPastTheCopiesMoment);
        ASSERT_EQ(kill(target, c.signal), 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), c.status);
        if (c.stuck) server.Resume();
        if (c.status != 0) continue;  // the stop's watchdog would have ended it with 1
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "Stopped by signal 1\n"), 1u) << log;
        EXPECT_EQ(LogText(FileTesting::Lines(log).back()), "Unregistered All AIModels");
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
    }
}

// A process of the test's own, ready to send signal to pid when told: a second sender, as a wrapper that passes
// a signal on (timeout again, run in a terminal whose Ctrl-C reaches it and the player alike). Told or not, it
// is waited for when the object goes.
class SecondSender {
public:
    SecondSender(pid_t pid, int signal) {
        if (pipe(m_go) != 0) return;
        m_child = fork();
        if (m_child == 0) {
            close(m_go[1]);
            char told = 0;
            ssize_t got = 0;
            while ((got = read(m_go[0], &told, 1)) < 0 && errno == EINTR) {
            }
            if (got == 1) kill(pid, signal);
            _exit(0);
        }
        close(m_go[0]);
    }
    ~SecondSender() {
        if (m_go[1] >= 0) close(m_go[1]);
        if (m_child > 0) Wait(m_child);
    }
    SecondSender(const SecondSender&) = delete;
    SecondSender& operator=(const SecondSender&) = delete;
    /// Has it send its signal.
    bool Send() { return m_child > 0 && write(m_go[1], "!", 1) == 1; }

private:
    int m_go[2] = {-1, -1};
    pid_t m_child = -1;
};

// One stop sent as copies at once: coreutils' timeout sends SIGTERM to the player and then to its own process
// group, which holds the player, a supervisor may signal a process and its group, and a terminal's Ctrl-C
// reaches the player beside a wrapper that passes it on. The kernel delivers each copy on its own when the
// first was delivered before the next was sent, and here each next copy is sent as soon as the first has been
// delivered, which makes that so every time. The run ends through its shutdown: status 0, its summary, the
// stop logged once, the game's save made as it quits. Before, the second copy was taken for a user's second
// signal and ended the process at once (status 143 or 130): no summary, nothing saved.
TEST_F(ShellProgramTest, CopiesOfOneStopSignalThatArriveAtOnceAreOneStop) {
    const std::string pack = QuitSavingGame(m_folder / "keeper");
    ASSERT_FALSE(pack.empty());
    enum class Next { kToTheGroup, kToThePlayer, kFromAnotherSender };
    const struct Case {
        const char* name;
        int signal;
        Next next;  // where the second copy goes, or who sends it
    } cases[] = {
        {"SIGTERM to the player, then to its process group", SIGTERM, Next::kToTheGroup},
        {"SIGINT to the player, then to its process group", SIGINT, Next::kToTheGroup},
        {"SIGTERM to the player twice", SIGTERM, Next::kToThePlayer},
        {"SIGTERM from the test, then from another process", SIGTERM, Next::kFromAnotherSender},
        {"SIGINT from the test, then from another process", SIGINT, Next::kFromAnotherSender},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        // The player leads a process group of its own, as under timeout.
        const pid_t pid =
            Start({"/usr/bin/setsid", kShell, "--headless", "--data", m_folder / "data", pack}, m_folder.Path());
        ASSERT_GT(pid, 0);
        SecondSender other(pid, c.signal);
        EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Keeper: on")) << Log();
        EXPECT_EQ(getpgid(pid), pid);
        ASSERT_EQ(kill(pid, c.signal), 0);
        EXPECT_TRUE(WaitUntilDelivered(pid, c.signal));
        if (c.next == Next::kToTheGroup) {
            ASSERT_EQ(kill(-pid, c.signal), 0);
        } else if (c.next == Next::kToThePlayer) {
            ASSERT_EQ(kill(pid, c.signal), 0);
        } else {
            ASSERT_TRUE(other.Send());
        }
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << "128 + the signal: the copy ended the process";
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
        EXPECT_EQ(CountOf(FileTesting::ReadText(m_folder / "stdout.txt"), " frames in "), 1u) << "no summary";
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "Stopped by signal " + std::to_string(c.signal) + "\n"), 1u) << log;
        EXPECT_TRUE(HasSavedProgress(m_folder / "data")) << "the game's data was not saved";
    }
}

// The player under coreutils' timeout without --foreground (`timeout 600 oru-player ...`, the common way to
// bound a run in a script or CI): when the time is up, or when timeout itself is sent SIGTERM, timeout sends
// SIGTERM to the player and then to its own process group, which holds the player, microseconds apart. Each
// run ends through the player's shutdown with the game's save made as it quits; timeout says 124 for a time
// that was up and passes the player's 0 on otherwise. Many runs, since whether the kernel keeps the two copies
// apart depends on the moment each comes. The time is up when timeout's SIGALRM comes, here once the game runs:
// a short limit would end a run whose start a busy machine slowed before its game started. Before, the player
// died of the second copy in about half the runs (status 143, or timeout's 124 with nothing saved).
TEST_F(ShellProgramTest, ARunUnderTimeoutEndsThroughTheShutdownWhenItsTimeIsUpOrTimeoutIsStopped) {
    const std::string pack = QuitSavingGame(m_folder / "keeper");
    ASSERT_FALSE(pack.empty());
    for (const bool timeUp : {true, false}) {
        for (int run = 1; run <= 6; ++run) {
            SCOPED_TRACE(std::string(timeUp ? "the time is up" : "timeout is sent SIGTERM") + ", run " +
                         std::to_string(run));
            std::filesystem::remove_all(m_folder / "data");
            const pid_t timeout = Start({"/usr/bin/timeout", "600", kShell, "--headless", "--data", m_folder / "data", pack},
                                        m_folder.Path());
            ASSERT_GT(timeout, 0);
            EXPECT_TRUE(WaitForLogWhileItRuns(timeout, "Keeper: on")) << Log();
            ASSERT_EQ(kill(timeout, timeUp ? SIGALRM : SIGTERM), 0);
            double seconds = 0;
            EXPECT_EQ(WaitAtMostAMinute(timeout, seconds), timeUp ? 124 : 0);
            EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
            EXPECT_EQ(CountOf(FileTesting::ReadText(m_folder / "stdout.txt"), " frames in "), 1u) << "no summary";
            EXPECT_EQ(CountOf(Log(), "Stopped by signal 15\n"), 1u) << Log();
            EXPECT_TRUE(HasSavedProgress(m_folder / "data")) << "the game's data was not saved";
        }
    }
}

// The test process takes in the orphans of its children for the life of the object, as init would, so that
// it can wait for a program whose parent has gone.
class OrphansTakenIn {
public:
    OrphansTakenIn() : m_done(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
    ~OrphansTakenIn() {
        if (m_done) prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphansTakenIn(const OrphansTakenIn&) = delete;
    OrphansTakenIn& operator=(const OrphansTakenIn&) = delete;
    bool Done() const { return m_done; }

private:
    bool m_done;
};

// Closing the terminal that runs the player (an interactive bash in a pseudo-terminal whose master end is
// closed, as a terminal emulator's window is) ends the run through the normal shutdown, every time: the
// player gets SIGHUP from bash and again from the kernel once bash has gone. Many runs, since the two come
// close together. (The second SIGHUP killed the player before its shutdown in most runs.)
TEST_F(ShellProgramTest, ClosingTheTerminalOfTheShellThatRunsThePlayerEndsTheRunThroughTheShutdown) {
    const std::string demo = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, demo, error)) << error;
    OrphansTakenIn orphans;
    ASSERT_TRUE(orphans.Done());
    const std::string pidFile = m_folder / "player.pid";
    const std::vector<std::string> bash = {"/bin/bash", "--norc", "--noprofile", "-i"};
    const std::vector<std::string> environment = ProgramEnvironment({"HISTFILE=" + m_folder / "history", "PS1=$ "});
    for (int run = 1; run <= 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::filesystem::remove_all(m_folder / "data");
        std::filesystem::remove(pidFile);
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.Open());
        // bash leads a session of its own whose terminal is the pseudo-terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, terminal.Slave().c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&files, 0, 1);
        posix_spawn_file_actions_adddup2(&files, 0, 2);
        posix_spawn_file_actions_addchdir_np(&files, m_folder.Path().c_str());
        std::vector<char*> argv = Pointers(bash), env = Pointers(environment);
        pid_t shell = -1;
        const int failed = posix_spawn(&shell, argv[0], &files, &attributes, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ASSERT_EQ(failed, 0);
        // The user types the command: the player runs as the shell's foreground job, under its own pid.
        const std::string command = "sh -c 'echo $$ >" + pidFile + "; exec \"$0\" \"$@\"' " + kShell +
                                    " --headless --data " + m_folder / "data" + " " + demo + "\n";
        ASSERT_EQ(write(terminal.Master(), command.data(), command.size()), static_cast<ssize_t>(command.size()));
        // The terminal draws what comes until the game runs (a minute at most).
        bool running = false;
        for (int i = 0; i < 3000 && !running; ++i) {
            ReadWhatIsThere(terminal.Master());
            running = Log().find("Demo: entered the scene DemoScene") != std::string::npos;
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(running) << Log();
        const pid_t player = static_cast<pid_t>(std::atoi(FileTesting::ReadText(pidFile).c_str()));
        ASSERT_GT(player, 0);
        terminal.CloseMaster();
        Wait(shell);
        // Once the shell has gone the player is this process's child (a minute at most).
        int status = -1;
        for (int i = 0; i < 60000 && status < 0; ++i) {
            int ended = 0;
            if (waitpid(player, &ended, WNOHANG) == player) {
                status = ExitStatus(ended);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (status < 0) {
            kill(player, SIGKILL);
            Wait(player);
        }
        EXPECT_EQ(status, 0) << "128 + SIGHUP is 129";
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "Stopped by signal 1\n"), 1u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        EXPECT_EQ(LogText(FileTesting::Lines(log).back()), "Unregistered All AIModels");
        EXPECT_NE(FileTesting::ReadText(m_folder / "data/OruClient.cfg").find("CurrentVersion=2.1.4.5"),
                  std::string::npos);
    }
}

// A file-size limit (`ulimit -f`) makes a write past it fail with EFBIG instead of ending the player by
// SIGXFSZ: the log stops there, told once as any failed write, and the run goes on to its normal end.
TEST_F(ShellProgramTest, AFileSizeLimitStopsTheLogAsAFailedWriteAndTheRunGoesOn) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::string data = m_folder / "data";
    // 8 blocks of 512 bytes: the log of the first frames is longer.
    const ProgramRun run = RunProgram(
        AfterShellSetUp("ulimit -f 8", {kShell, "--headless", "--frames", "3", "--data", data, m_folder / "demo.kvk"}),
        m_folder);
    EXPECT_EQ(run.status, 0) << "128 + SIGXFSZ is 153";
    EXPECT_EQ(run.err.rfind("oru-player: " + data + "/OruLog.txt: the log file cannot be written past byte ", 0), 0u)
        << run.err;
    EXPECT_EQ(FileTesting::Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(CountOf(run.err, ": File too large\n"), 1u) << run.err;
    EXPECT_LE(std::filesystem::file_size(data + "/OruLog.txt"), 4096u);
    EXPECT_NE(FileTesting::ReadText(data + "/OruClient.cfg").find("CurrentVersion=2.1.4.5"), std::string::npos);
}

// Started with standard streams closed (`>&-`, `<&- >&-`), a program's first files would take descriptors
// 0-2 and its console lines would go into them: the player opens /dev/null there first, so its lock file
// stays empty and its log holds log lines only.
TEST_F(ShellProgramTest, ClosedStandardStreamsTakeNoFileOfTheRun) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::string data = m_folder / "data";
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0, 1}, {0, 1, 2}, {2}}) {
        std::string name;
        for (const int descriptor : closed) name += std::to_string(descriptor) + " ";
        SCOPED_TRACE("closed: " + name);
        std::filesystem::remove_all(data);
        const ProgramRun run =
            RunProgram({kShell, "--headless", "--frames", "3", "--data", data, m_folder / "demo.kvk"}, m_folder, {},
                       closed);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(std::filesystem::file_size(data + "/OruPlayer.lock"), 0u) << FileTesting::ReadText(data + "/OruPlayer.lock");
        const std::vector<std::string> lines = FileTesting::Lines(Log());
        EXPECT_GT(lines.size(), 10u);
        for (const std::string& line : lines) EXPECT_EQ(line.rfind("[", 0), 0u) << "not a log line: " << line;
        EXPECT_NE(FileTesting::ReadText(data + "/OruClient.cfg").find("CurrentVersion=2.1.4.5"), std::string::npos);
    }
}

// A pack's URI is read as a URI: its scheme whatever its case, a "file://" path's percent escapes decoded
// (and a path's own '%' kept), and a scheme the player can do nothing with (ftp, gopher) refused with one
// line naming it, where it would have been looked for as a file or fetched as HTTP.
TEST_F(ShellProgramTest, APackURIsSchemeIsMatchedWhateverItsCaseAndItsEscapesAreDecoded) {
    ASSERT_FALSE(OneScriptGame(m_folder / "quitter", "Quitter_Handler_onInit",
                               "function Quitter.onInit ( )\n"
                               "    log.message ( \"Quitter: onInit\" )\n"
                               "    application.quit ( )\n"
                               "end\n",
                               "Quitter")
                     .empty());
    const std::string p = m_folder.Path();
    for (const char* folder : {"with space", "100%41"}) {
        std::filesystem::create_directories(p + folder);
        std::filesystem::copy_file(p + "quitter.kvk", p + folder + "/quitter.kvk");
    }
    const std::vector<uint8_t> pack = FileTesting::ReadBytes(p + "quitter.kvk");
    TestSupport::TestHTTPServer server(
        [&](const std::string&) { return TestSupport::TestHTTPServer::OK(std::string(pack.begin(), pack.end())); }, 4,
        280000);
    TestSupport::RefusingPort refusing;
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(refusing.Port()) + "/Main.kvk";
    auto refused = [](const std::string& uri, const std::string& scheme) {
        return "oru-player: " + uri + ": the URI scheme '" + scheme + "' is not supported (only file:// and http://)\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errors;  // the whole standard error
    };
    const std::vector<Case> cases = {
        {{"file://" + p + "with%20space/quitter.kvk"}, 0, ""},
        {{"FILE://" + p + "quitter.kvk"}, 0, ""},
        {{p + "100%41/quitter.kvk"}, 0, ""},
        {{"file://" + p + "100%2541/quitter.kvk"}, 0, ""},
        {{"file://localhost" + p + "with%20space/quitter.kvk"}, 0, ""},
        {{"file:" + p + "quitter.kvk"}, 0, ""},
        {{"HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/quitter.kvk"}, 0, ""},
        {{"gopher://127.0.0.1/quitter.kvk?key=secret"}, 1, refused("gopher://127.0.0.1/quitter.kvk", "gopher")},
        {{p + "quitter.kvk", "Ftp" + ftp.substr(3) + "?key=secret"}, 1, refused(ftp, "ftp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::filesystem::remove_all(m_folder / "data");
        std::vector<std::string> args = {"--seconds", "60"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = Player(args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.err, c.errors);
        EXPECT_EQ(CountOf(Log(), "Quitter: onInit"), c.status == 0 ? 1u : 0u) << Log();
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The start-up game launches the main pack it was handed, whatever the main pack's path holds: XML's own
// characters, an entity's text, a backslash at its end, or more than a kilobyte of folders.
TEST_F(ShellProgramTest, TheStartupGameLaunchesTheMainPackWhateverItsPath) {
    const std::string p = m_folder.Path();
    const std::string launcher = MainPackLauncher("");
    const std::string quitter = QuitterGame();
    ASSERT_FALSE(launcher.empty());
    ASSERT_FALSE(quitter.empty());
    std::string deep = p + "deep";
    while (deep.size() < 1500) deep += "/" + std::string(100, 'd');
    // Each in a folder of its own: a pack handed on as another path finds nothing there.
    for (const std::string& main :
         {p + "1/a<b/OruMain.kvk", p + "2/a&lt;b/OruMain.kvk", p + "3/back/OruMain\\", deep + "/OruMain.kvk"}) {
        SCOPED_TRACE(main.substr(0, 80));
        std::filesystem::create_directories(std::filesystem::path(main).parent_path());
        std::filesystem::copy_file(quitter, main, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove_all(m_folder / "data");
        const ProgramRun run = Player({"--seconds", "60", launcher, main});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CountOf(Log(), "Quitter: onInit"), 1u) << Log();
    }
}

// A start-up game that launches another pack while the player stops it at the switch to the main pack
// (from its onApplicationWillQuit, or from a finalizer when its Lua state is closed) is refused with one
// line, and the main game runs.
TEST_F(ShellProgramTest, ALaunchAskedWhileTheStartupGameIsLetGoIsRefusedAndTheMainGameRuns) {
    const std::string launcher = MainPackLauncher(
        "        local p = newproxy ( true )\n"
        "        getmetatable ( p ).__gc = function ( ) system.launch ( \"gone.kvk\", \"none\" ) end\n"
        "        kept = p\n",
        {{"Launcher_Handler_onApplicationWillQuit",
          "function Launcher.onApplicationWillQuit ( )\n"
          "    log.message ( \"Launcher: the launch at the switch answered \" .. "
          "tostring ( system.launch ( \"nosuch.kvk\", \"none\" ) ) )\n"
          "end\n"}});
    const std::string quitter = QuitterGame();
    ASSERT_FALSE(launcher.empty());
    ASSERT_FALSE(quitter.empty());
    const ProgramRun run = Player({"--seconds", "60", launcher, quitter});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Quitter: onInit"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Launcher: the launch at the switch answered false\n"), 1u) << log;
    for (const char* refused : {"nosuch.kvk", "gone.kvk"})
        EXPECT_EQ(CountOf(log, std::string("Launch of ") + refused +
                                   " refused: the game that asked for it is being unloaded\n"),
                  1u)
            << log;
}

// A window that never has the focus (another window takes it at once) still loads its start-up pack and
// starts its game; after that it is an inactive window, which runs no frames until it is focused.
TEST_F(ShellProgramTest, AWindowThatNeverHasTheFocusStillStartsItsGame) {
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    ShellTesting::FocusThief thief;
    ASSERT_TRUE(thief.Running());
    const ProgramRun run =
        RunProgram({kShell, "--seconds", "6", "--data", m_folder / "data", m_folder / "demo.kvk"}, m_folder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CountOf(Log(), "Demo: entered the scene DemoScene"), 1u) << Log();
    EXPECT_EQ(CountOf(Log(), "Window created"), 1u) << "not the window's run";
    // The game's first frames, then none while the window stays inactive.
    const size_t summary = run.out.find(" frames in ");
    ASSERT_NE(summary, std::string::npos) << run.out;
    const size_t start = run.out.rfind('\n', summary);
    EXPECT_LE(std::stoul(run.out.substr(start == std::string::npos ? 0 : start + 1)), 10u) << run.out;
}

// A display that accepts the connection and never answers (a dead forwarded display) holds the start-up
// for a few seconds at most, and a stop signal ends that wait at once: the run ends before the game started,
// with no headless run after the wait.
TEST_F(ShellProgramTest, AStopSignalEndsTheWaitForADisplayThatNeverAnswers) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    TestSupport::SilentXDisplay silent;
    ASSERT_FALSE(silent.Display().empty()) << "no port free for a display";
    const pid_t pid = Start({kShell, "--seconds", "60", "--data", m_folder / "data", m_folder / "demo.kvk"},
                            m_folder.Path(), {"DISPLAY=" + silent.Display(), "WAYLAND_DISPLAY="});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(silent.WaitForClient(60));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 1);
    EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"),
              "oru-player: " + m_folder / "demo.kvk" + ": the run ended before the game started (stopped by signal 15)\n");
    EXPECT_EQ(CountOf(FileTesting::ReadText(m_folder / "stdout.txt"), "running headless"), 0u)
        << "the wait ran to its end";
}

// A short folder of its own under /tmp, removed with the object: a socket's path has at most 107 bytes.
class ShortFolder {
public:
    ShortFolder() {
        char made[] = "/tmp/oru-peer-XXXXXX";
        if (mkdtemp(made)) mPath = made;
    }
    ~ShortFolder() {
        if (!mPath.empty()) std::filesystem::remove_all(mPath);
    }
    ShortFolder(const ShortFolder&) = delete;
    ShortFolder& operator=(const ShortFolder&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// An X display (or a Wayland display) that answers the player's probe and hangs on SDL's own connection (a
// server that hangs right after a client came): SDL's video start is given 10 s, then the run goes on headless after one line, or,
// with --window, ends with that line and status 1; a stop signal while SDL's start waits ends the run at once,
// before the client starts, as during the probe's wait. Before, SDL's start waited in the X library for ever:
// --seconds never ended the run, and a stop signal ended it only through the stop's watchdog.
TEST_F(ShellProgramTest, ADisplayThatHangsAfterTheProbeHoldsNeitherTheStartNorAStop) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::string demo = m_folder / "demo.kvk";
    {
        SCOPED_TRACE("a Wayland display");
        const ShortFolder folder;
        ASSERT_FALSE(folder.Path().empty());
        NoWaylandCompositor compositor(folder.Path() + "/wayland-once", NoWaylandCompositor::kAnswersOnce);
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--seconds", "2", "--data", m_folder / "data", demo}, m_folder.Path(),
                                {"DISPLAY", "WAYLAND_DISPLAY=wayland-once", "XDG_RUNTIME_DIR=" + folder.Path()});
        ASSERT_GT(pid, 0);
        double seconds = 0;
        const int status = WaitAtMostAMinute(pid, seconds);
        const ProgramRun run = {status, FileTesting::ReadText(m_folder / "stdout.txt"),
                                FileTesting::ReadText(m_folder / "stderr.txt")};
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CountOf(run.out, "GLES window: the Wayland display wayland-once did not open the window within 10 s\n"),
                  1u)
            << run.out;
        EXPECT_EQ(CountOf(run.out, " frames in "), 1u) << run.out;
    }
    enum class Ending { kLimit, kWindowAskedFor, kSignal };
    for (const Ending ending : {Ending::kLimit, Ending::kWindowAskedFor, Ending::kSignal}) {
        SCOPED_TRACE(ending == Ending::kLimit ? "--seconds" : ending == Ending::kWindowAskedFor ? "--window" : "SIGTERM");
        // The display answers its first connection only: one for each run.
        TestSupport::XDisplayThatHangsAfterItsFirstAnswer display;
        ASSERT_FALSE(display.Display().empty()) << "no port free for a display";
        const std::string told = "the display " + display.Display() + " did not open the window within 10 s";
        std::filesystem::remove_all(m_folder / "data");
        std::vector<std::string> args = {kShell, "--seconds", ending == Ending::kSignal ? "60" : "2", "--data",
                                         m_folder / "data"};
        if (ending == Ending::kWindowAskedFor) args.push_back("--window");
        args.push_back(demo);
        const pid_t pid = Start(args, m_folder.Path(), {"DISPLAY=" + display.Display(), "WAYLAND_DISPLAY="});
        ASSERT_GT(pid, 0);
        if (ending == Ending::kSignal) {
            // SDL's start has made its connection, after the probe's.
            EXPECT_TRUE(TestSupport::PumpUntil([&] { return display.Connections() >= 2; }, [] {}));
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        }
        double seconds = 0;
        const int status = WaitAtMostAMinute(pid, seconds);
        const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
        const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_GE(display.Connections(), 2) << "SDL's start never connected";
        if (ending == Ending::kLimit) {
            EXPECT_EQ(status, 0) << out << err;
            EXPECT_EQ(err, "");
            EXPECT_EQ(CountOf(out, "GLES window: " + told + "\n"), 1u) << out;
            EXPECT_EQ(CountOf(out, "No window could be opened: running headless\n"), 1u) << out;
            EXPECT_EQ(CountOf(out, " frames in "), 1u) << out;
        } else if (ending == Ending::kWindowAskedFor) {
            EXPECT_EQ(status, 1) << out << err;
            EXPECT_EQ(err, "oru-player: no window could be opened: " + told + "\n");
        } else {
            EXPECT_EQ(status, 1) << out << err;
            EXPECT_EQ(err, "oru-player: " + demo + ": the run ended before the game started (stopped by signal 15)\n");
            EXPECT_EQ(CountOf(out, "running headless"), 0u) << "the wait ran to its end";
        }
    }
}

// A session bus that takes the connection and never answers (DBUS_SESSION_BUS_ADDRESS naming the test's own
// socket), on a display that works: the player asks the bus first, says in one line that it does not answer,
// and opens its window without it; the run ends at its limit. Before, SDL's video start waited for the bus for
// ever (libdbus's registration), and the run never ended.
TEST_F(ShellProgramTest, ASessionBusThatNeverAnswersIsLeftOutAndTheWindowOpens) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const ShortFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const TestSupport::SilentUnixSocket bus(folder.Path() + "/bus");
    ASSERT_TRUE(bus.Listens());
    const std::string address = "unix:path=" + folder.Path() + "/bus";
    const pid_t pid = Start({kShell, "--frames", "30", "--window", "--data", m_folder / "data", m_folder / "demo.kvk"},
                            m_folder.Path(), {"DBUS_SESSION_BUS_ADDRESS=" + address, "WAYLAND_DISPLAY="});
    ASSERT_GT(pid, 0);
    double seconds = 0;
    const int status = WaitAtMostAMinute(pid, seconds);
    const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
    EXPECT_EQ(status, 0) << out << FileTesting::ReadText(m_folder / "stderr.txt");
    EXPECT_GE(bus.Connections(), 1) << "the bus was never asked";
    EXPECT_EQ(CountOf(out, "GLES window: the session bus " + address + " does not answer: the window opens without it\n"),
              1u)
        << out;
    EXPECT_EQ(CountOf(Log(), "Window created"), 1u) << Log();
    EXPECT_EQ(CountOf(out, "30 frames in "), 1u) << out;
}

// The machine's identity as D-Bus gives it (the first line of its machine-id file); "" when there is none.
std::string MachineId() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        const std::string text = FileTesting::ReadText(path);
        if (!text.empty()) return text.substr(0, text.find('\n'));
    }
    return "";
}

// The buses that SDL's video start connects to once the session bus answered (here a dbus-daemon of the
// test's own), on a display that works: the system bus (DBUS_SYSTEM_BUS_ADDRESS) and the input method's bus
// (IBus's address, in the file its daemon keeps for the display under XDG_CONFIG_HOME), one at a time a socket
// of the test's that takes the connection and never answers. The player asks each first, names the one that
// does not answer in one line, and opens its window without it; the run ends at its limit. Before, SDL's start
// waited for that bus until the window's 10 s ran out, the line named the display, which had answered ("the
// display :N did not open the window within 10 s"), and with --window the run ended there (status 1).
TEST_F(ShellProgramTest, ASystemOrInputMethodBusThatNeverAnswersIsNamedAndLeftOut) {
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, m_folder / "demo.kvk", error)) << error;
    const std::string machine = MachineId();
    ASSERT_FALSE(machine.empty()) << "no machine-id";
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const ShortFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const TestSupport::PrivateSessionBus session(folder.Path());
    ASSERT_TRUE(session.Runs()) << "dbus-daemon did not start";
    const TestSupport::SilentUnixSocket silent(folder.Path() + "/silent");
    ASSERT_TRUE(silent.Listens());
    const std::string silentAddress = "unix:path=" + folder.Path() + "/silent";
    const std::string config = m_folder / "config";
    const std::string addressFile = config + "/ibus/bus/" + machine + "-unix-" + server.Display().substr(1);
    for (const bool systemBus : {true, false}) {
        SCOPED_TRACE(systemBus ? "the system bus" : "the input method's bus");
        std::filesystem::remove_all(config);
        if (!systemBus) FileTesting::WriteBytes(addressFile, FileTesting::Bytes("IBUS_ADDRESS=" + silentAddress + "\n"));
        std::filesystem::remove_all(m_folder / "data");
        const int connections = silent.Connections();
        const pid_t pid =
            Start({kShell, "--frames", "30", "--window", "--data", m_folder / "data", m_folder / "demo.kvk"},
                  m_folder.Path(),
                  {"DBUS_SESSION_BUS_ADDRESS=" + session.Address(),
                   "DBUS_SYSTEM_BUS_ADDRESS=" + (systemBus ? silentAddress : "unix:path=" + folder.Path() + "/none"),
                   "XDG_CONFIG_HOME=" + config, "IBUS_ADDRESS", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY="});
        ASSERT_GT(pid, 0);
        double seconds = 0;
        const int status = WaitAtMostAMinute(pid, seconds);
        const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
        EXPECT_EQ(status, 0) << out << FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_GE(silent.Connections(), connections + 1) << "the bus was never asked";
        const std::string bus = systemBus ? "the system bus " : "the input method's bus (IBus) ";
        EXPECT_EQ(CountOf(out, "GLES window: " + bus + silentAddress + " does not answer: the window opens without it\n"),
                  1u)
            << out;
        EXPECT_EQ(CountOf(out, "did not open the window"), 0u) << out;
        EXPECT_EQ(CountOf(Log(), "Window created"), 1u) << Log();
        EXPECT_EQ(CountOf(out, "30 frames in "), 1u) << out;
    }
}

// The variables of a player's run in a window on a desktop whose session bus is session and whose input method is
// IBus, at the address its daemon keeps for the display under config (no IBUS_ADDRESS, no other input method
// asked for), without a system bus (its address names nothing in folder).
std::vector<std::string> InputMethodDesktop(const TestSupport::PrivateSessionBus& session, const std::string& config,
                                            const std::string& folder) {
    return {"DBUS_SESSION_BUS_ADDRESS=" + session.Address(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/none",
            "XDG_CONFIG_HOME=" + config, "IBUS_ADDRESS", "XDG_SESSION_TYPE", "XMODIFIERS", "SDL_IM_MODULE",
            "WAYLAND_DISPLAY="};
}

// An input method's bus of the test's own (IBus's, at the address its daemon keeps for the display) that, in the
// middle of a run in a window, stops answering while keys are typed, or restarts at an address that takes the
// connection and never answers: the game takes no text (no edit box has the focus, the virtual keyboard is
// closed), and the player speaks to the input method only while its virtual keyboard is open, so neither the
// keys nor the pumping of the window's events reach it. The frames go on, and SIGTERM ends the run through its
// shutdown: status 0, the game's save made as it quits. Before, SDL's text input was on from the window's
// opening: each key went to the input method, which held the frame 300 ms for its answer (40 keys, 24 s), and
// after the restart each pump of events connected to the new bus and waited for it for ever; the stop's
// watchdog then ended the run (status 1, nothing saved).
TEST_F(ShellProgramTest, AnInputMethodThatStallsOrRestartsMidRunHoldsNoFrameOfAGameThatTakesNoText) {
    const std::string machine = MachineId();
    ASSERT_FALSE(machine.empty()) << "no machine-id";
    const std::string content = ShellTesting::DemoContentWithFrameProbe(m_folder);
    FileTesting::WriteBytes(content + "/Resources/Scripts/Keeper_Handler_onApplicationWillQuit.lub",
                            FileTesting::Bytes(kSavesAtQuit));
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(content, m_folder / "demo.kvk", error)) << error;
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const ShortFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const TestSupport::PrivateSessionBus session(folder.Path());
    ASSERT_TRUE(session.Runs()) << "dbus-daemon did not start";
    const std::string config = m_folder / "config";
    const std::string addressFile = config + "/ibus/bus/" + machine + "-unix-" + server.Display().substr(1);
    for (const bool restarts : {false, true}) {
        SCOPED_TRACE(restarts ? "the input method restarts at a bus that never answers" : "the input method stalls");
        const std::string peers = folder.Path() + (restarts ? "/restarts" : "/stalls");
        std::filesystem::create_directories(peers);
        TestSupport::InputMethodBus inputMethod(peers);
        ASSERT_TRUE(inputMethod.Runs()) << "the input method's bus did not start";
        const TestSupport::SilentUnixSocket silent(peers + "/silent");
        ASSERT_TRUE(silent.Listens());
        FileTesting::WriteBytes(addressFile, FileTesting::Bytes("IBUS_ADDRESS=" + inputMethod.Address() + "\n"));
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--window", "--data", m_folder / "data", m_folder / "demo.kvk"}, m_folder.Path(),
                                InputMethodDesktop(session, config, folder.Path()));
        ASSERT_GT(pid, 0);
        // The game runs, and SDL's start made its input context.
        EXPECT_TRUE(WaitForLogWhileItRuns(pid, ShellTesting::kProbeFrameLine)) << Log();
        EXPECT_GE(inputMethod.ContextsMade(), 1) << "SDL never spoke to the input method";
        if (restarts) {
            inputMethod.End();
            FileTesting::WriteBytes(addressFile, FileTesting::Bytes("IBUS_ADDRESS=unix:path=" + peers + "/silent\n"));
        } else {
            inputMethod.StopAnswering();
            EXPECT_TRUE(ShellTesting::ActOnThePlayersWindow(ShellTesting::TypeKeysIntoWindowNamed)) << "no window";
        }
        // The frames go on past the change, unless the input method holds them: a key reached it, or a pump of
        // events is connecting to the new bus.
        const size_t frames = CountOf(Log(), ShellTesting::kProbeFrameLine);
        EXPECT_TRUE(TestSupport::PumpUntil(
            [&] {
                return CountOf(Log(), ShellTesting::kProbeFrameLine) >= frames + 30 || inputMethod.KeysSent() > 0 ||
                       silent.Connections() > 0;
            },
            [] {}));
        EXPECT_EQ(inputMethod.KeysSent(), 0);
        EXPECT_EQ(silent.Connections(), 0);
        EXPECT_EQ(kill(pid, SIGTERM), 0);
        double seconds = 0;
        EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_EQ(FileTesting::ReadText(m_folder / "stderr.txt"), "");
        EXPECT_EQ(CountOf(FileTesting::ReadText(m_folder / "stdout.txt"), " frames in "), 1u) << "no summary";
        EXPECT_EQ(CountOf(Log(), "Stopped by signal 15\n"), 1u) << Log();
        EXPECT_TRUE(HasSavedProgress(m_folder / "data")) << "the game's data was not saved";
    }
}

// The other side of the rule: while a game's edit box takes text (the virtual keyboard open), each key goes to
// the input method (here one of the test's own, which takes none of them) and the text typed reaches the edit
// box; once Return has closed the keyboard, the keys no longer reach the input method.
TEST_F(ShellProgramTest, TheKeysGoToTheInputMethodOnlyWhileAnEditBoxTakesText) {
    const std::string machine = MachineId();
    ASSERT_FALSE(machine.empty()) << "no machine-id";
    const std::string content = m_folder / "typist";
    FileTesting::WriteBytes(content + "/Resources/Scripts/Typist_Handler_onEnterFrame.lub",
                            FileTesting::Bytes("function Typist.onEnterFrame ( )\n"
                                               "    local hUser = application.getCurrentUser ( )\n"
                                               "    local sText = hud.getEditText ( hud.getComponent ( hUser, \"edit\" ) )\n"
                                               "    if sText ~= sShown then\n"
                                               "        sShown = sText\n"
                                               "        log.message ( \"Typist: text \" .. sText )\n"
                                               "    end\n"
                                               "    if not bClosed and hud.getFocusedComponent ( hUser ) == nil then\n"
                                               "        bClosed = true\n"
                                               "        log.message ( \"Typist: closed\" )\n"
                                               "    end\n"
                                               "    nFrames = ( nFrames or 0 ) + 1\n"
                                               "    if nFrames % 50 == 0 then log.message ( \"Typist: frame\" ) end\n"
                                               "end\n"));
    const std::string pack =
        OneScriptGame(content, "Typist_Handler_onInit",
                      "function Typist.onInit ( )\n"
                      "    application.setOption ( application.kOptionAutomaticVirtualKeyboard, 1 )\n"
                      "    local hEdit = hud.newComponent ( application.getCurrentUser ( ), hud.kComponentTypeEdit, "
                      "\"edit\" )\n"
                      "    hud.setComponentPosition ( hEdit, 50, 50 )\n"
                      "    hud.setComponentSize ( hEdit, 60, 10 )\n"
                      "    hud.setFocus ( hEdit )\n"
                      "    log.message ( \"Typist: typing\" )\n"
                      "end\n",
                      "Typist");
    ASSERT_FALSE(pack.empty());
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const ShortFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const TestSupport::PrivateSessionBus session(folder.Path());
    ASSERT_TRUE(session.Runs()) << "dbus-daemon did not start";
    std::filesystem::create_directories(folder.Path() + "/ibus");
    TestSupport::InputMethodBus inputMethod(folder.Path() + "/ibus");
    ASSERT_TRUE(inputMethod.Runs()) << "the input method's bus did not start";
    const std::string config = m_folder / "config";
    FileTesting::WriteBytes(config + "/ibus/bus/" + machine + "-unix-" + server.Display().substr(1),
                            FileTesting::Bytes("IBUS_ADDRESS=" + inputMethod.Address() + "\n"));
    const pid_t pid = Start({kShell, "--window", "--data", m_folder / "data", pack}, m_folder.Path(),
                            InputMethodDesktop(session, config, folder.Path()));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Typist: typing")) << Log();
    // The keyboard opens as the frame after the one that gave the edit box its focus begins: keys sent before
    // it are no one's text. A later frame has begun once the game counts its frames.
    EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Typist: frame")) << Log();
    EXPECT_GE(inputMethod.ContextsMade(), 1) << "SDL never spoke to the input method";
    EXPECT_TRUE(ShellTesting::ActOnThePlayersWindow(ShellTesting::TypeKeysIntoWindowNamed)) << "no window";
    const std::string typed = "Typist: text " + std::string(ShellTesting::kTypedKeys, 'a') + "\n";
    EXPECT_TRUE(WaitForLogWhileItRuns(pid, typed)) << Log();
    // Each key's press and release.
    EXPECT_EQ(inputMethod.KeysSent(), 2 * ShellTesting::kTypedKeys);
    EXPECT_TRUE(ShellTesting::ActOnThePlayersWindow(ShellTesting::PressReturnInWindowNamed)) << "no window";
    EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Typist: closed")) << Log();
    const int sent = inputMethod.KeysSent();
    const size_t texts = CountOf(Log(), "Typist: text ");
    EXPECT_TRUE(ShellTesting::ActOnThePlayersWindow(ShellTesting::TypeKeysIntoWindowNamed)) << "no window";
    // Many frames, each of which takes the window's events.
    const size_t frames = CountOf(Log(), "Typist: frame");
    EXPECT_TRUE(TestSupport::PumpUntil([&] { return CountOf(Log(), "Typist: frame") >= frames + 2; }, [] {}));
    EXPECT_EQ(inputMethod.KeysSent(), sent);
    EXPECT_EQ(CountOf(Log(), "Typist: text "), texts) << "text typed after the keyboard closed";
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    double seconds = 0;
    EXPECT_EQ(WaitAtMostAMinute(pid, seconds), 0) << FileTesting::ReadText(m_folder / "stderr.txt");
}

// A sound output that never answers, opened as the first pack loads: a sound server that takes the connection
// and never answers (PULSE_SERVER naming the test's own socket; OpenAL Soft waits 30 s for it), and ALSA's
// default device writing into a FIFO that nobody opens (its opening waits for ever). The opening is given 5 s:
// then the player says so in one line and runs silent, its frames go on, and SIGTERM ends the run through the
// normal shutdown, status 0, the configuration saved. A stop signal while the opening waits ends the wait at
// once: the game's first frame, then the normal shutdown. Before, the opening held the frame (30 s, or for
// ever), and a stop signal meanwhile ended the run only through the stop's watchdog (status 1, nothing
// saved).
// Sound outputs of the test's own that never answer, each as the variables of a player's run (with a home of
// the test's own, so that no sound settings of the user's come in): a sound server that takes the connection
// and never answers (PULSE_SERVER naming the test's socket), and ALSA's default device writing into a FIFO
// that nobody opens (OpenAL Soft told to use ALSA alone).
class SoundOutputsThatNeverAnswer {
public:
    explicit SoundOutputsThatNeverAnswer(const std::string& configFolder)
        : mServer(mFolder.Path() + "/pulse") {
        const std::string fifo = mFolder.Path() + "/sound.fifo";
        mReady = !mFolder.Path().empty() && mServer.Listens() && mkfifo(fifo.c_str(), 0600) == 0;
        const std::string alsa = configFolder + "/asound.conf";
        // ALSA's default device: a file plugin over the null device, writing into the FIFO.
        FileTesting::WriteBytes(alsa, FileTesting::Bytes("pcm.!default {\n    type file\n    slave.pcm { type null }\n"
                                                         "    file \"" + fifo + "\"\n    format \"raw\"\n}\n"));
        const std::string openal = configFolder + "/alsoft.conf";
        FileTesting::WriteBytes(openal, FileTesting::Bytes("[general]\ndrivers=alsa\n"));
        const std::vector<std::string> home = {"HOME=" + configFolder + "/home", "XDG_CONFIG_HOME=" + configFolder + "/home",
                                               "XDG_RUNTIME_DIR=" + mFolder.Path()};
        mServerRun = home;
        mServerRun.push_back("PULSE_SERVER=unix:" + mFolder.Path() + "/pulse");
        mDeviceRun = home;
        mDeviceRun.insert(mDeviceRun.end(), {"PULSE_SERVER", "ALSOFT_CONF=" + openal, "ALSA_CONFIG_PATH=" + alsa});
    }
    bool Ready() const { return mReady; }
    const std::vector<std::string>& ServerRun() const { return mServerRun; }
    const std::vector<std::string>& DeviceRun() const { return mDeviceRun; }
    /// Connections the server has taken.
    int ServerConnections() const { return mServer.Connections(); }

private:
    const ShortFolder mFolder;
    const TestSupport::SilentUnixSocket mServer;
    bool mReady = false;
    std::vector<std::string> mServerRun, mDeviceRun;
};

// A game that ticks, saying so every 50 frames.
std::string TickerGame(const std::string& content) {
    return OneScriptGame(content, "Ticker_Handler_onEnterFrame",
                         "function Ticker.onEnterFrame ( )\n"
                         "    frames = ( frames or 0 ) + 1\n"
                         "    if frames % 50 == 0 then log.message ( \"Ticker: frame \" .. frames ) end\n"
                         "end\n",
                         "Ticker");
}

TEST_F(ShellProgramTest, ASoundOutputThatNeverAnswersHoldsNeitherTheFramesNorAStop) {
    const SoundOutputsThatNeverAnswer outputs(m_folder.Path());
    ASSERT_TRUE(outputs.Ready());
    struct Case {
        const char* name;
        std::vector<std::string> variables;
        bool stopWhileOpening;  // SIGTERM once the server has the player's connection
    };
    const Case cases[] = {
        {"a sound server that never answers", outputs.ServerRun(), false},
        {"an ALSA device writing into a FIFO nobody opens", outputs.DeviceRun(), false},
        {"a stop while the sound server does not answer", outputs.ServerRun(), true},
    };
    const std::string game = TickerGame(m_folder / "ticker");
    ASSERT_FALSE(game.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder / "data");
        const int connections = outputs.ServerConnections();
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path(), c.variables);
        ASSERT_GT(pid, 0);
        if (c.stopWhileOpening) {
            EXPECT_TRUE(TestSupport::PumpUntil([&] { return outputs.ServerConnections() > connections; }, [] {}));
        } else {
            // The frames go on.
            EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Ticker: frame 100")) << Log();
        }
        const ProgramRun run = StopThroughTheShutdown(pid);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CountOf(run.out, "The sound output did not answer within 5 s: the player runs silent\n"),
                  c.stopWhileOpening ? 0u : 1u)
            << run.out;
    }
}

// The start-up movie's sound opens the sound output first: one that never answers leaves the movie silent
// after its 5 s and one line, the movie plays, and the game that follows runs silent without trying the output
// again (no second line, nor OpenAL's own failure). Before, the movie's opening held the start 30 s for the
// sound server, and for ever for the FIFO.
TEST_F(ShellProgramTest, AStartUpMovieWhoseSoundOutputNeverAnswersPlaysSilentAndTheGameFollows) {
    const SoundOutputsThatNeverAnswer outputs(m_folder.Path());
    ASSERT_TRUE(outputs.Ready());
    const std::string app = m_folder / "app";
    std::filesystem::create_directories(app);
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(kDemo, app + "/OruStartup.kvk", error)) << error;
    MovieTesting::MP4Spec spec;
    spec.colours = {0xC83232, 0x3232C8};
    spec.toneHz = 440.0;
    const std::vector<uint8_t> movie = MovieTesting::EncodeMP4(spec);
    ASSERT_FALSE(movie.empty());
    FileTesting::WriteBytes(app + "/Default.m4v", movie);
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "a sound server that never answers" : "an ALSA device writing into a FIFO nobody opens");
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--headless", "--frames", "3", "--app", app, "--data", m_folder / "data"},
                                m_folder.Path(), server ? outputs.ServerRun() : outputs.DeviceRun());
        ASSERT_GT(pid, 0);
        double seconds = 0;
        const int status = WaitAtMostAMinute(pid, seconds);
        const std::string out = FileTesting::ReadText(m_folder / "stdout.txt");
        const std::string err = FileTesting::ReadText(m_folder / "stderr.txt");
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(CountOf(out, "The sound output did not answer within 5 s: the player runs silent\n"), 1u) << out;
        EXPECT_EQ(CountOf(Log(), "OpenAL could not be initialized"), 0u) << Log();
        EXPECT_EQ(CountOf(out, "3 frames in "), 1u) << out;
    }
}

// A sound server that answers the player's first connection (OpenAL Soft's look at whether a server is there,
// made as the output opens: the output itself is OpenAL's null output, ALSOFT_DRIVERS=null,pulse, and the
// server the microphone's) and then stays silent: the lists of devices whose default names the log gives,
// asked right after the opening, open a connection of their own, which is never answered. The lists are given
// 5 s: then one line, the player runs silent, its frames go on and SIGTERM ends the run through the normal
// shutdown (status 0, the configuration saved); a SIGTERM while they are waited for ends the wait at once,
// with the same end. Before, the lists held the first pack's loading 30 s (the sound server library's own time
// limit), and a SIGTERM meanwhile ended the run only through the stop's watchdog (status 1, nothing saved).
TEST_F(ShellProgramTest, ASoundServerThatStallsAfterTheOpeningHoldsNeitherTheFramesNorAStop) {
    const ShortFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string game = TickerGame(m_folder / "ticker");
    ASSERT_FALSE(game.empty());
    for (const bool stopWhileListing : {false, true}) {
        SCOPED_TRACE(stopWhileListing ? "a stop while the lists are waited for" : "the lists waited for");
        const TestSupport::StallingSoundServer server(folder.Path() + "/pulse", 1);
        ASSERT_TRUE(server.Listens());
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path(),
                                {"ALSOFT_DRIVERS=null,pulse", "PULSE_SERVER=unix:" + folder.Path() + "/pulse",
                                 "HOME=" + m_folder / "home", "XDG_CONFIG_HOME=" + m_folder / "home",
                                 "XDG_RUNTIME_DIR=" + folder.Path()});
        ASSERT_GT(pid, 0);
        // The opening's connection answered, the lists' taken.
        EXPECT_TRUE(TestSupport::PumpUntil([&] { return server.Connections() >= 2; }, [] {}));
        EXPECT_EQ(server.Connected(), 1);
        if (!stopWhileListing) {
            EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Ticker: frame 100")) << Log();
        }
        const ProgramRun run = StopThroughTheShutdown(pid);
        // The sound library's own lines may come (its connection given up after 30 s): none of the player's.
        EXPECT_EQ(CountOf(run.err, "oru-player"), 0u) << run.err;
        EXPECT_EQ(CountOf(run.out, "The lists of sound devices did not come within 5 s: the player runs silent\n"),
                  stopWhileListing ? 0u : 1u)
            << run.out;
        EXPECT_EQ(CountOf(Log(), "OpenAL could not be initialized"), 0u) << Log();
    }
}

// A microphone that stops giving sound: OpenAL Soft's ALSA back end for the microphone (its null output for
// the rest, ALSOFT_DRIVERS=null,alsa), ALSA's default capture device the file plug-in taking its sound from a
// FIFO of the test's, which the test writes some sound into and then keeps open without writing: the
// capture's read waits for ever. A game that turns the microphone off (at its 100th frame) goes on 2 s later,
// after one line, and SIGTERM ends the run through the normal shutdown (status 0, the configuration saved); so
// does the shutdown of a game that never turns it off. Before, turning it off waited for the read for ever, and
// the stop's watchdog ended the run (status 1, nothing saved), as it did in the shutdown.
TEST_F(ShellProgramTest, AMicrophoneThatStopsGivingSoundHoldsNeitherTheFramesNorTheShutdown) {
    const ShortFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string fifo = folder.Path() + "/microphone.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FileTesting::WriteBytes(folder.Path() + "/asound.conf",
                            FileTesting::Bytes("pcm.!default {\n    type file\n    slave.pcm { type null }\n"
                                               "    file \"/dev/null\"\n    infile \"" + fifo +
                                               "\"\n    format \"raw\"\n}\n"));
    for (const bool turnsItOff : {true, false}) {
        SCOPED_TRACE(turnsItOff ? "a game that turns the microphone off" : "a game that leaves it on");
        const std::string game = OneScriptGame(
            m_folder / (turnsItOff ? "off" : "on"), "Ticker_Handler_onEnterFrame",
            std::string("function Ticker.onEnterFrame ( )\n"
                        "    frames = ( frames or 0 ) + 1\n"
                        "    if frames == 1 then log.message ( \"Mic: on \" .. tostring ( microphone.enable ( true ) ) ) end\n") +
                (turnsItOff ? "    if frames == 100 then log.message ( \"Mic: off \" .. tostring ( microphone.enable ( false ) ) ) end\n"
                            : "") +
                "    if frames % 50 == 0 then log.message ( \"Ticker: frame \" .. frames ) end\n"
                "end\n",
            "Ticker");
        ASSERT_FALSE(game.empty());
        // Read and write: the opening does not wait, and the FIFO never sees its writer leave while the run lasts.
        const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::vector<int16_t> sound(8192, 1200);
        ASSERT_EQ(write(writer, sound.data(), sound.size() * 2), static_cast<ssize_t>(sound.size() * 2));
        std::filesystem::remove_all(m_folder / "data");
        const pid_t pid = Start({kShell, "--headless", "--data", m_folder / "data", game}, m_folder.Path(),
                                {"ALSOFT_DRIVERS=null,alsa", "ALSA_CONFIG_PATH=" + folder.Path() + "/asound.conf",
                                 "HOME=" + m_folder / "home", "XDG_CONFIG_HOME=" + m_folder / "home"});
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Mic: on true")) << Log();
        // The sound given is read, then the read waits for more.
        EXPECT_TRUE(TestSupport::PumpUntil(
            [&] { return TestSupport::BytesUnread(writer) == 0 && TestSupport::SomeThreadWaitsInARead(pid, fifo); },
            [] {}));
        if (turnsItOff) {
            EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Mic: off true")) << Log();
            EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Ticker: frame 200")) << Log();
        } else {
            EXPECT_TRUE(WaitForLogWhileItRuns(pid, "Ticker: frame 100")) << Log();
        }
        const ProgramRun run = StopThroughTheShutdown(pid);
        close(writer);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CountOf(run.out, "The sound input did not close within 2 s: it is left as it is\n"), 1u) << run.out;
    }
}

// The outputs of the table below, the readers at their other end, and the users the player runs as.
enum class OutputKind { kTerminal, kPipe, kSocket, kFile };
enum class ReaderKind {
    kReads,         // reads all there is every 2 ms
    kPauses,        // reads, then stops reading (Ctrl-S on a terminal) until the player has ended
    kStalls,        // reads, then stops reading without Ctrl-S (a stalled terminal emulator, a pane scrolled back)
    kDrawsSlowly,   // reads 1 KiB every 100 ms
};
enum class PlayerUser {
    kOwner,                  // the user who made the output
    kOtherWithItsTerminal,   // nobody, through setpriv, the terminal its controlling one (as runuser keeps it)
    kOther,                  // nobody, through setpriv, in a session of its own (as `su -c` starts it)
};

struct OutputRow {
    OutputKind kind;
    ReaderKind reader;
    PlayerUser user;
    int fillerTens = 1000;  // the game's lines: "Teller: F.L " and this many times "abcdefghij"
    bool firstProcess = false;  // the player runs as the first process of a PID namespace (kAsFirstProcess)
};

std::string NameOf(const OutputRow& row) {
    const char* kinds[] = {"a terminal", "a pipe", "a socket", "a file"};
    const char* readers[] = {"read", "paused near the end", "stalled near the end", "drawn slowly"};
    const char* users[] = {"as its owner", "as another user whose terminal it is", "as another user"};
    return std::string(kinds[static_cast<int>(row.kind)]) + " " + readers[static_cast<int>(row.reader)] + ", " +
           users[static_cast<int>(row.user)] + ", lines of " + std::to_string(10 * row.fillerTens) + " bytes" +
           (row.firstProcess ? ", as the first process of a PID namespace" : "");
}

// Whether the game's lines in text ("Teller: F.L ...", frame F, line L) come in the order they were printed.
testing::AssertionResult InPrintedOrder(const std::string& text) {
    std::pair<long, long> last = {0, 0};
    for (const std::string& line : FileTesting::Lines(text)) {
        if (line.rfind("Teller: ", 0) != 0) continue;
        char* end = nullptr;
        const long frame = std::strtol(line.c_str() + 8, &end, 10);
        const long number = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
        if (std::make_pair(frame, number) <= last)
            return testing::AssertionFailure() << "Teller: " << frame << "." << number << " after " << last.first
                                               << "." << last.second;
        last = {frame, number};
    }
    return testing::AssertionSuccess();
}

// Runs the game that prints the row's lines (TellingGame) with both its standard streams on the
// output of row, read as the row says, and checks that frames go on whatever the reader does (100 more
// once it pauses), that a stop ends the run while the reader still pauses, and that what the output shows
// once it is read again is whole lines in the order they were printed, ending with the count of the lines
// left out when there were any. As the first process of a PID namespace, nothing the player starts outlives
// it: the stop ends the run (its data folder is free), and the process ends once the output is read again.
void RunOutputRow(const OutputRow& row, const std::string& game, const FileTesting::TempFolder& folder) {
    SCOPED_TRACE(NameOf(row));
    std::string filler;
    for (int i = 0; i < row.fillerTens; ++i) filler += "abcdefghij";
    const bool other = row.user != PlayerUser::kOwner;
    const std::string data = folder / "data";
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    if (other) {
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
    }
    // The output, the test's end of it (read without waiting), and what the player gets as its standard
    // output and error.
    std::unique_ptr<PseudoTerminal> terminal;
    int reading = -1, playerEnd = -1;
    const std::string path = folder / "output";
    std::filesystem::remove(path);
    switch (row.kind) {
        case OutputKind::kTerminal:
            terminal = std::make_unique<PseudoTerminal>();
            ASSERT_TRUE(terminal->Open());
            reading = terminal->Master();
            break;
        case OutputKind::kPipe:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reading = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            playerEnd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            break;
        case OutputKind::kSocket: {
            int ends[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            reading = ends[0];
            playerEnd = ends[1];
            fcntl(reading, F_SETFL, fcntl(reading, F_GETFL) | O_NONBLOCK);
            break;
        }
        case OutputKind::kFile:
            playerEnd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            break;
    }
    ASSERT_TRUE(row.kind == OutputKind::kTerminal || playerEnd >= 0);
    std::vector<std::string> args;
    if (row.firstProcess) args = kAsFirstProcess;
    if (other) args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    for (const std::string& arg : {kShell, std::string("--headless"), std::string("--seconds"), std::string("120"),
                                   std::string("--data"), data, game})
        args.push_back(arg);
    const std::vector<std::string> environment = ProgramEnvironment({"HOME=" + data});
    std::vector<char*> argv = Pointers(args), env = Pointers(environment);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (row.user == PlayerUser::kOwner) {
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        // A session leader that opens a terminal without O_NOCTTY makes it its controlling terminal.
        if (row.user == PlayerUser::kOtherWithItsTerminal)
            posix_spawn_file_actions_addopen(&files, 0, terminal->Slave().c_str(), O_RDWR, 0);
        else
            posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    }
    if (terminal) {
        posix_spawn_file_actions_addopen(&files, 1, terminal->Slave().c_str(), O_WRONLY | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&files, playerEnd, 1);
    }
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addchdir_np(&files, folder.Path().c_str());
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (playerEnd >= 0) close(playerEnd);
    ASSERT_EQ(failed, 0);
    // The signals go to the player itself (unshare passes none on).
    const pid_t player = row.firstProcess ? FirstProcessOf(pid) : pid;
    ASSERT_GT(player, 0);

    // The reader does its part while the test waits for something (a minute at most).
    std::string shown;
    bool paused = false;
    const std::string log = data + "/OruLog.txt";
    auto readWhile = [&](const std::function<bool()>& waiting) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (waiting() && std::chrono::steady_clock::now() < end) {
            if (reading >= 0 && !paused)
                shown += ReadWhatIsThere(reading, row.reader == ReaderKind::kDrawsSlowly ? 1024 : SIZE_MAX);
            std::this_thread::sleep_for(std::chrono::milliseconds(row.reader == ReaderKind::kDrawsSlowly ? 100 : 2));
        }
        return !waiting();
    };
    auto logShows = [&](const std::string& text) {
        return [&log, text] { return FileTesting::ReadText(log).find(text) == std::string::npos; };
    };
    // Frames go on whatever the reader does: 50 frames, then 100 more once it pauses (in a minute: a few
    // seconds when nothing holds them, where a console that waits for a terminal drawn slowly gives one or
    // two frames a second).
    EXPECT_TRUE(readWhile(logShows("Progress: frame 50\n"))) << "the frames stopped";
    if (row.reader == ReaderKind::kPauses || row.reader == ReaderKind::kStalls) {
        if (terminal && row.reader == ReaderKind::kPauses) {
            ASSERT_EQ(write(reading, "\x13", 1), 1);  // Ctrl-S
        }
        paused = true;
    }
    EXPECT_TRUE(readWhile(logShows("Progress: frame 150\n"))) << "the frames stopped or slowed down";
    // A stop ends the run while the reader still pauses.
    ASSERT_EQ(kill(player, SIGTERM), 0);
    int status = 0;
    bool ended = false;
    const auto runs = [&] { return !(ended = ended || waitpid(pid, &status, WNOHANG) == pid); };
    if (row.firstProcess) {
        // The run is over, and what the output did not take is handed on.
        bool handedOn = false;
        EXPECT_TRUE(readWhile([&] { return runs() && !(handedOn = handedOn || HasFinisher(player)); }))
            << "the output held the end";
        EXPECT_TRUE(IsUnlocked(data + "/OruPlayer.lock"));
        if (paused) StayAwayAWhile();
    } else {
        EXPECT_TRUE(readWhile(runs)) << "the output held the end";
    }
    // Read again: what the output shows, once whatever writes for the player after its end has ended.
    if (terminal && row.reader == ReaderKind::kPauses) {
        ASSERT_EQ(write(reading, "\x11", 1), 1);  // Ctrl-Q
    }
    paused = false;
    if (row.firstProcess) readWhile(runs);
    if (ended) {
        EXPECT_EQ(ExitStatus(status), 0);
    } else {
        kill(pid, SIGKILL);
        Wait(pid);
    }
    readWhile([] {
        int ended = 0;
        return waitpid(-1, &ended, WNOHANG) >= 0;
    });
    if (reading >= 0) shown += ReadWhatIsThere(reading);
    if (row.kind == OutputKind::kFile) shown = FileTesting::ReadText(path);
    if (terminal) {
        shown = WithoutReturns(shown);
    } else if (reading >= 0) {
        close(reading);
    }
    const std::string end = shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
    EXPECT_GT(CountOf(shown, "Teller: "), 0u);
    EXPECT_TRUE(LinesAreWhole(shown, "Teller: ", filler)) << end;
    EXPECT_TRUE(InPrintedOrder(shown));
    if ((row.reader == ReaderKind::kPauses || row.reader == ReaderKind::kStalls) && row.kind != OutputKind::kFile) {
        const std::vector<std::string> lines = FileTesting::Lines(shown);
        ASSERT_FALSE(lines.empty());
        EXPECT_GT(LeftOutIn(lines.back() + "\n", ": the standard output was not read\n"), 0u) << end;
    }
}

// Whether this process can run the player as another user (root, with setpriv), else why not.
std::string WhyNoOtherUser() {
    if (geteuid() != 0) return "running the player as another user takes root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv to run the player as another user";
    return "";
}

// Runs rows(user) for each of users, the owner first; the rows as another user are skipped, with the
// reason, where no other user can be had here.
template <typename Rows>
void ForEachPlayerUser(std::initializer_list<PlayerUser> users, const Rows& rows) {
    const std::string whyNot = WhyNoOtherUser();
    for (const PlayerUser user : users) {
        if (user != PlayerUser::kOwner && !whyNot.empty()) {
            std::cout << "[  SKIPPED ] the rows as another user: " << whyNot << "\n";
            return;
        }
        rows(user);
    }
}

// The game of the output table: a log line every 25 frames, and five lines of 10,000 bytes a frame, or, with
// fillerTens, one line a frame of the row's length.
std::string TellingGame(const FileTesting::TempFolder& folder, int fillerTens = 1000) {
    const std::string lines = fillerTens == 1000 ? "5" : "1";
    return OneScriptGame(folder / ("telling" + std::to_string(fillerTens)), "Teller_Handler_onEnterFrame",
                         "function Teller.onEnterFrame ( )\n"
                         "    n = ( n or 0 ) + 1\n"
                         "    local filler = string.rep ( \"abcdefghij\", " + std::to_string(fillerTens) + " )\n"
                         "    for i = 1, " + lines + " do print ( \"Teller: \" .. n .. \".\" .. i .. \" \" .. filler ) end\n"
                         "    if n % 25 == 0 then log.message ( \"Progress: frame \" .. n ) end\n"
                         "end\n",
                         "Telling");
}

// A terminal that is read, drawn slowly, or paused (Ctrl-S) or stalled (no longer read) near the end of a
// run, with the player run by its owner or by another user (who cannot open it again: through /dev/tty when
// it is that user's controlling terminal, else not at all), holds no frame and no stop, and shows whole
// lines only, in order; when it was paused or stalled, the rest of a line it held in part and the count of
// the lines left out come once it is read again. (Run by another user, the console waited in a blocking
// write until the terminal was read; paused, the terminal kept a line in part and never got the count,
// which shared it.)
TEST_F(ShellProgramTest, ATerminalThatIsNotReadHoldsNoFrameWhoeverRunsThePlayer) {
    const std::string game = TellingGame(m_folder);
    ASSERT_FALSE(game.empty());
    const OrphansTakenIn orphans;
    ASSERT_TRUE(orphans.Done());
    const auto rows = [&](PlayerUser user) {
        for (const ReaderKind reader :
             {ReaderKind::kReads, ReaderKind::kPauses, ReaderKind::kStalls, ReaderKind::kDrawsSlowly})
            RunOutputRow({OutputKind::kTerminal, reader, user}, game, m_folder);
    };
    ForEachPlayerUser({PlayerUser::kOwner, PlayerUser::kOtherWithItsTerminal, PlayerUser::kOther}, rows);
}

// The same for a pipe and a file: no frame held and whole lines only, in order, whoever runs the player
// (another user cannot open the pipe again either); a pipe paused near the end gets the count of the lines
// left out once it is read again, and so does one paused inside a line of 1 MiB, longer than the pipe
// holds, with the rest of that line before it. (The pipe paused inside the long line ended with it in
// part.)
TEST_F(ShellProgramTest, APipeOrFileThatIsNotReadHoldsNoFrameWhoeverRunsThePlayer) {
    const std::string game = TellingGame(m_folder);
    ASSERT_FALSE(game.empty());
    constexpr int kMebibyteTens = 104858;
    const std::string longLines = TellingGame(m_folder, kMebibyteTens);
    ASSERT_FALSE(longLines.empty());
    const OrphansTakenIn orphans;
    ASSERT_TRUE(orphans.Done());
    ForEachPlayerUser({PlayerUser::kOwner, PlayerUser::kOther}, [&](PlayerUser user) {
        for (const ReaderKind reader : {ReaderKind::kReads, ReaderKind::kPauses, ReaderKind::kDrawsSlowly})
            RunOutputRow({OutputKind::kPipe, reader, user}, game, m_folder);
        RunOutputRow({OutputKind::kFile, ReaderKind::kReads, user}, game, m_folder);
        RunOutputRow({OutputKind::kPipe, ReaderKind::kPauses, user, kMebibyteTens}, longLines, m_folder);
    });
}

// The same for a socket: a socket paused near the end gets the rest of a line it took in part and the count
// of the lines left out once it is read again. (The count, which shared the socket, never came.)
TEST_F(ShellProgramTest, ASocketThatIsNotReadHoldsNoFrameWhoeverRunsThePlayer) {
    const std::string game = TellingGame(m_folder);
    ASSERT_FALSE(game.empty());
    const OrphansTakenIn orphans;
    ASSERT_TRUE(orphans.Done());
    ForEachPlayerUser({PlayerUser::kOwner, PlayerUser::kOther}, [&](PlayerUser user) {
        for (const ReaderKind reader : {ReaderKind::kReads, ReaderKind::kPauses, ReaderKind::kDrawsSlowly})
            RunOutputRow({OutputKind::kSocket, reader, user}, game, m_folder);
    });
}

// The same for the player as the first process of a PID namespace (a container's first process), whose end
// ends every other process of the namespace: a terminal paused or stalled, a pipe and a socket paused near
// the end get the rest of a line in part and the count of the lines left out once they are read again, and
// the run still ends on the stop. (The `cat` that was to write them was killed with the player: the pipe
// lost the count, the terminal ended in the middle of a line.)
TEST_F(ShellProgramTest, AsTheFirstProcessOfAPIDNamespaceTheLastLinesReachAnOutputReadAgain) {
    const std::string whyNot = WhyNoPIDNamespace(m_folder);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const std::string game = TellingGame(m_folder);
    ASSERT_FALSE(game.empty());
    const OrphansTakenIn orphans;
    ASSERT_TRUE(orphans.Done());
    const OutputRow rows[] = {
        {OutputKind::kTerminal, ReaderKind::kReads, PlayerUser::kOwner, 1000, true},
        {OutputKind::kTerminal, ReaderKind::kPauses, PlayerUser::kOwner, 1000, true},
        {OutputKind::kTerminal, ReaderKind::kStalls, PlayerUser::kOwner, 1000, true},
        {OutputKind::kPipe, ReaderKind::kPauses, PlayerUser::kOwner, 1000, true},
        {OutputKind::kSocket, ReaderKind::kPauses, PlayerUser::kOwner, 1000, true},
        {OutputKind::kFile, ReaderKind::kReads, PlayerUser::kOwner, 1000, true},
    };
    for (const OutputRow& row : rows) RunOutputRow(row, game, m_folder);
}

// Fills an output until it takes no more, with whole lines of 4 KiB (which a pipe and a socket take whole or
// not at all), written without waiting: a socket's end is sent to, a pipe's written through an opening
// without waiting of its own. What went in.
std::string FillUp(int descriptor, bool socket) {
    std::string held;
    for (int n = 1;; ++n) {
        std::string line = "Held: " + std::to_string(n) + " ";
        line += std::string(4095 - line.size(), '-') + "\n";
        const ssize_t taken = socket ? send(descriptor, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                     : write(descriptor, line.data(), line.size());
        if (taken != static_cast<ssize_t>(line.size())) {
            EXPECT_TRUE(taken < 0 && errno == EAGAIN) << "the output took " << taken << " bytes of a line";
            return held;
        }
        held += line;
    }
}

// The player's last line on the standard error, on an output that is full and read again only after the
// player has stopped waiting for it (more than 2 s later, as with a paused terminal or a pager that waits),
// reaches the reader, whole, after what the output held: the line of a run that cannot start (its pack is
// missing) on a pipe, a terminal or a socket, whether the standard error is one output with the standard
// output or alone, and, as the first process of a PID namespace too, that line and the stop watchdog's for a
// player that a stop cannot reach (its display stopped answering). (The pack's line was dropped: neither
// handed on nor counted; as the first process, the `cat` that was to write the watchdog's line was killed
// with the player.)
TEST_F(ShellProgramTest, ThePlayersLastErrorLineReachesAFullOutputReadAgainLate) {
    const std::string whyNoNamespace = WhyNoPIDNamespace(m_folder);
    const OrphansTakenIn orphans;
    ASSERT_TRUE(orphans.Done());
    const std::string missing = m_folder / "missing.kvk";
    // The player that a stop cannot reach draws on a display that stops answering.
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start());
    const std::string stuck = m_folder / "demo.kvk";
    std::string error;
    ASSERT_TRUE(DemoTools::BuildDemoPack(ShellTesting::DemoContentWithFrameProbe(m_folder), stuck, error)) << error;
    const std::string missingPack = "oru-player: " + missing + ": No such file or directory\n";
    const std::string watchdog =
        "oru-player: stopped by signal 15: the player did not come to its shutdown within 5 s (it waits outside "
        "the game, as for a display that does not answer); it ends now without its shutdown: the configuration (" +
        m_folder / "data/OruClient.cfg" + ") and the game's data are not saved and the log not completed\n";
    const struct Row {
        OutputKind kind;
        bool errorsAlone;   // the standard error alone on the output, the standard output a file
        bool firstProcess;  // the player runs as the first process of a PID namespace
        bool stuck;         // a display that stopped answering, SIGTERM, the end through the stop watchdog
    } rows[] = {
        {OutputKind::kPipe, false, false, false},     {OutputKind::kPipe, true, false, false},
        {OutputKind::kTerminal, false, false, false}, {OutputKind::kTerminal, true, false, false},
        {OutputKind::kSocket, false, false, false},   {OutputKind::kSocket, true, false, false},
        {OutputKind::kPipe, false, true, false},      {OutputKind::kTerminal, true, true, false},
        {OutputKind::kTerminal, true, false, true},   {OutputKind::kTerminal, true, true, true},
        {OutputKind::kPipe, true, true, true},
    };
    for (const Row& row : rows) {
        const char* kinds[] = {"a terminal", "a pipe", "a socket", "a file"};
        const std::string name = std::string(row.stuck ? "the stop watchdog's line, " : "a missing pack's line, ") +
                                 kinds[static_cast<int>(row.kind)] +
                                 (row.errorsAlone ? ", the standard error alone" : ", both streams") +
                                 (row.firstProcess ? ", as the first process of a PID namespace" : "");
        SCOPED_TRACE(name);
        if (row.firstProcess && !whyNoNamespace.empty()) {
            std::cout << "[  SKIPPED ] " << name << ": " << whyNoNamespace << "\n";
            continue;
        }
        // The output, already full (a terminal paused with Ctrl-S), the test's end of it and the player's.
        std::unique_ptr<PseudoTerminal> terminal;
        int reading = -1, playerEnd = -1;
        std::string held;
        const std::string path = m_folder / "output";
        std::filesystem::remove(path);
        if (row.kind == OutputKind::kTerminal) {
            terminal = std::make_unique<PseudoTerminal>();
            ASSERT_TRUE(terminal->Open());
            reading = terminal->Master();
            playerEnd = open(terminal->Slave().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            ASSERT_EQ(write(reading, "\x13", 1), 1);
        } else if (row.kind == OutputKind::kPipe) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reading = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            playerEnd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            // Filled through an opening of its own: the player's keeps waiting writes, as a shell's does.
            const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filler, 0);
            held = FillUp(filler, false);
            close(filler);
        } else {
            int ends[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            reading = ends[0];
            playerEnd = ends[1];
            fcntl(reading, F_SETFL, fcntl(reading, F_GETFL) | O_NONBLOCK);
            held = FillUp(playerEnd, true);
        }
        ASSERT_GE(reading, 0);
        ASSERT_GE(playerEnd, 0);
        std::filesystem::remove_all(m_folder / "data");
        std::vector<std::string> args = {kShell, row.stuck ? "--window" : "--headless", "--data", m_folder / "data",
                                         row.stuck ? stuck : missing};
        if (row.firstProcess) args = AsFirstProcess(args);
        const std::vector<std::string> environment = ProgramEnvironment({});
        std::vector<char*> argv = Pointers(args), env = Pointers(environment);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        if (row.errorsAlone) {
            posix_spawn_file_actions_addopen(&files, 1, (m_folder / "stdout.txt").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else {
            posix_spawn_file_actions_adddup2(&files, playerEnd, 1);
        }
        posix_spawn_file_actions_adddup2(&files, playerEnd, 2);
        posix_spawn_file_actions_addchdir_np(&files, m_folder.Path().c_str());
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&files);
        close(playerEnd);
        ASSERT_EQ(failed, 0);
        const pid_t player = row.firstProcess ? FirstProcessOf(pid) : pid;
        ASSERT_GT(player, 0);
        if (row.stuck) {
            EXPECT_TRUE(WaitForLog(ShellTesting::kProbeFrameLine)) << Log();
            server.Pause();
            EXPECT_TRUE(WaitsForTheDisplay(player)) << "the player never waited for the display";
            ASSERT_EQ(kill(player, SIGTERM), 0);
        }
        // Nobody reads until the player has ended, or, as the first process, waits for what it handed on.
        int status = -1;
        for (int i = 0; i < 6000 && status < 0; ++i) {
            int ended = 0;
            if (waitpid(pid, &ended, WNOHANG) == pid) {
                status = ExitStatus(ended);
            } else if (row.firstProcess && HasFinisher(player)) {
                StayAwayAWhile();
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Read again, until the player and whatever writes for it have ended (a minute at most).
        if (terminal) {
            ASSERT_EQ(write(reading, "\x11", 1), 1);
        }
        std::string shown;
        if (status < 0) shown = ReadWhileItRuns(reading, pid, status);
        // (The display's server is a child too, and stays.)
        const auto othersRun = [] {
            for (const pid_t child : ChildrenOf(getpid()))
                if (ProcessFile(child, "comm") != "Xvfb\n") return true;
            return false;
        };
        for (int i = 0; i < 30000; ++i) {
            shown += ReadWhatIsThere(reading);
            int ended = 0;
            if (waitpid(-1, &ended, WNOHANG) < 0 || !othersRun()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        shown += ReadWhatIsThere(reading);
        if (terminal) {
            shown = WithoutReturns(shown);
        } else {
            close(reading);
        }
        if (row.stuck) server.Resume();
        EXPECT_EQ(status, 1);
        ASSERT_EQ(shown.substr(0, held.size()), held) << "what the output held is not there";
        EXPECT_EQ(shown.substr(held.size()), row.stuck ? watchdog : missingPack);
        if (row.errorsAlone && !row.stuck) {
            EXPECT_EQ(FileTesting::ReadText(m_folder / "stdout.txt"), "");
        }
    }
}

// The N of the line "...OruLog.txt: the log file cannot be written past byte N: ..." in text, or -1.
long LogCutAt(const std::string& text) {
    const std::string words = "/OruLog.txt: the log file cannot be written past byte ";
    const size_t at = text.find(words);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + words.size(), nullptr, 10);
}

// A log that meets a full disk (a small file system with three pages left, one of which the configuration
// takes) or a file-size limit (`ulimit -f 16`) in the middle of a line keeps no part of it: the file ends on
// a whole line, and the message names its length. The game logs a line of 10,000 bytes in its first
// handler, after about 6 KB of the player's own lines, so that the log's end falls inside it. (The log ended
// with a part of the line, and the message named where the whole lines ended: "past byte 4080" for a
// 4,096-byte file.)
TEST_F(ShellProgramTest, ALogThatMeetsAFullDiskEndsOnAWholeLineAtTheByteItsMessageNames) {
    const std::string game = OneScriptGame(m_folder / "logging", "Logger_Handler_onInit",
                                           "function Logger.onInit ( )\n"
                                           "    log.message ( \"Logger: \" .. string.rep ( \"abcdefghij\", 1000 ) )\n"
                                           "end\n",
                                           "Logging");
    ASSERT_FALSE(game.empty());
    for (const bool limit : {false, true}) {
        SCOPED_TRACE(limit ? "a file-size limit" : "a full disk");
        std::unique_ptr<SmallFileSystem> disk;
        std::string data = m_folder / "data";
        if (!limit) {
            disk = std::make_unique<SmallFileSystem>(m_folder / "disk", "size=512k");
            if (!disk->Mounted()) {
                std::cout << "[  SKIPPED ] a full disk: no small file system can be mounted here (that takes root)\n";
                continue;
            }
            data = m_folder / "disk/data";
            std::filesystem::create_directories(data);
            FileTesting::WriteBytes(m_folder / "disk/room", std::vector<uint8_t>(3 * 4096, 'r'));
            disk->Fill();
            std::filesystem::remove(m_folder / "disk/room");
        }
        std::filesystem::remove_all(m_folder / "data");
        const std::vector<std::string> player = {kShell, "--headless", "--frames", "3", "--data", data, game};
        const ProgramRun run = RunProgram(limit ? AfterShellSetUp("ulimit -f 16", player) : player, m_folder);
        EXPECT_EQ(run.status, limit ? 0 : 1) << run.err;
        const std::string log = FileTesting::ReadText(data + "/OruLog.txt");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\n') << log.substr(log.size() > 200 ? log.size() - 200 : 0);
        EXPECT_EQ(CountOf(log, "Logger: "), 0u) << "a part of the line stayed";
        EXPECT_EQ(LogCutAt(run.err), static_cast<long>(log.size())) << run.err;
        // The console's file, under the same limit, ends on a whole line too.
        EXPECT_TRUE(run.out.empty() || run.out.back() == '\n')
            << run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
        EXPECT_EQ(CountOf(run.err, "/OruLog.txt: the log file cannot be written past byte " + std::to_string(log.size()) +
                                       (limit ? ": File too large\n" : ": No space left on device\n")),
                  1u)
            << run.err;
    }
}
