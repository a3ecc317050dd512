// Times SD_CreateSnapShot and SD_DetectChanges on a folder of 100,000 files against `find`
// listing the same folder with time and size, and prints the ratio (target: at most 3).
//
// Usage: snapdiff_bench [PARENT_FOLDER]   (default: the temporary folder)

#include "snapdiff.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp in RunFind, so find runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int FileCount = 100000;
// With FileCount at 100,000 the three ranges never overlap: new files are 100000 to 100999,
// changed ones 50000 to 50999 and removed ones 0 to 999. That is why each kind must come out at
// exactly 1,000.
constexpr int ChangeCount = 1000; // files added, files changed and files removed, each
constexpr int Repeats = 3;    // every figure is the best of this many runs

// Zero-padded to six digits, so 7 gives "f000007.dat" and the highest index, 100999, gives
// "f100999.dat". That is 11 characters plus the terminator, which fits the 16-byte buffer.
std::string FileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d.dat", i);
    return name;
}

// The bench folder; removed with everything in it when the run ends, also on failure.
class BenchFolder {
public:
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. If it fails,
    // the constructor throws and there is no folder to remove.
    explicit BenchFolder(const fs::path& parent) {
        std::string pattern = (parent / "snapdiff-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("Cannot create a folder in " + parent.string() + ": " +
                                     std::strerror(errno));
        root_ = pattern;
        fs::create_directory(files());
    }
    // Takes an error_code so that a failed removal cannot throw from the destructor.
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path files() const { return root_ / "files"; }
    fs::path snapshot() const { return root_ / "snapshot.dat"; }

private:
    fs::path root_;
};

// O_TRUNC lets the change step rewrite an existing empty file, which makes its size grow from 0 to
// 7 bytes. Empty content skips write() and counts as written.
void CreateFile(int dirFd, const std::string& name, const char* content) {
    const int fd = openat(dirFd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("Cannot create " + name + ": " + std::strerror(errno));
    const std::size_t length = std::strlen(content);
    const bool written = length == 0 || write(fd, content, length) == static_cast<ssize_t>(length);
    close(fd);
    if (!written) throw std::runtime_error("Cannot write " + name);
}

// Runs body Repeats times and keeps the shortest time. The first run always replaces the 1e300
// start value. An exception from body ends the whole bench.
template <typename Body> double BestSeconds(Body body) {
    double best = 1e300;
    for (int i = 0; i < Repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Discards find's output via /dev/null, so the baseline costs only the listing and the formatting
// of time, size and path. Throws if find cannot start, is killed or exits nonzero.
void RunFind(const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string dir = folder.string();
    std::vector<std::string> args = {"find", dir, "-maxdepth", "1", "-type", "f", "-printf", "%T@ %s %p\n"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(std::string("Cannot start find: ") + std::strerror(error));
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("find failed on " + dir);
}

// Counts the lines, split on "\r\n", whose first two characters equal mark. A last line without
// "\r\n" is still checked. For example, "N=a\r\nC=b" with "C=" gives 1.
int CountLines(const std::string& text, const char* mark) {
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, mark) == 0) ++count;
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return count;
}

int Run(const fs::path& parent) {
    BenchFolder bench(parent);
    const std::string masks = (bench.files() / "*.dat").string();
    const std::string snapshot = bench.snapshot().string();

    // The directory descriptor lets openat and unlinkat work on bare names for all 100,000 files.
    const int dirFd = open(bench.files().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) throw std::runtime_error("Cannot open " + bench.files().string());
    // File creation is timed once rather than best-of, because the files can only be created once.
    const auto createStart = std::chrono::steady_clock::now();
    for (int i = 0; i < FileCount; ++i)
        CreateFile(dirFd, FileName(i), "");
    const double createSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - createStart).count();

    const double snapshotSeconds = BestSeconds([&] {
        if (SD_CreateSnapShot(masks.c_str(), snapshot.c_str()) != SD_OK)
            throw std::runtime_error(SD_LastError());
    });

    // New files at the end, changed sizes in the middle, removed files at the start.
    for (int i = 0; i < ChangeCount; ++i) {
        // After these changes the folder again holds 100,000 files (99,000 old plus 1,000 new),
        // the same count find lists later.
        CreateFile(dirFd, FileName(FileCount + i), "new");
        CreateFile(dirFd, FileName(FileCount / 2 + i), "changed");
        if (unlinkat(dirFd, FileName(i).c_str(), 0) != 0)
            throw std::runtime_error("Cannot remove " + FileName(i));
    }
    close(dirFd);

    std::string changes;
    // All repeats compare against the same snapshot. changes keeps the text of the last repeat.
    const double detectSeconds = BestSeconds([&] {
        char* text = SD_DetectChanges(masks.c_str(), snapshot.c_str());
        if (text == nullptr) throw std::runtime_error(SD_LastError());
        changes = text;
        SD_FreeText(text);
    });
    const int added = CountLines(changes, "N=");
    const int changed = CountLines(changes, "C=");
    const int removed = CountLines(changes, "D=");

    // find runs after the changes, on the same 100,000-file folder that detection scanned.
    const double findSeconds = BestSeconds([&] { RunFind(bench.files()); });
    // For example, 0.6 s for the snapshot plus 0.3 s for detection against 0.3 s for find gives
    // 3.00.
    const double ratio = (snapshotSeconds + detectSeconds) / findSeconds;

    std::printf("files:            %d (created in %.3f s)\n", FileCount, createSeconds);
    std::printf("SD_CreateSnapShot %.3f s\n", snapshotSeconds);
    std::printf("SD_DetectChanges  %.3f s  (N=%d C=%d D=%d)\n", detectSeconds, added, changed, removed);
    std::printf("find (baseline)   %.3f s\n", findSeconds);
    std::printf("ratio (snapshot + detection) / find: %.2f (target: at most 3)\n", ratio);
    // Only a wrong change count fails the run. The ratio is printed but not checked against its
    // target.
    if (added != ChangeCount || changed != ChangeCount || removed != ChangeCount) {
        std::fprintf(stderr, "wrong change list: expected %d of each kind\n", ChangeCount);
        return 1;
    }
    return 0;
}

} // namespace

// Returns 2 on a usage error and 1 on any exception, including the folder cleanup failures that
// BenchFolder's destructor swallows silently.
int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [PARENT_FOLDER]\n", argv[0]);
        return 2;
    }
    try {
        return Run(argc == 2 ? fs::path(argv[1]) : fs::temp_directory_path());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "snapdiff_bench: %s\n", error.what());
        return 1;
    }
}
