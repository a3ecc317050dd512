// Times NE_Encrypt and NE_Decrypt (Blowfish) on one large file and, as the baseline,
// `openssl enc -bf-cbc` on the same file. Usage: nest_bench [size in MiB] [folder]
#include "nest.h"

#include "../common/bench_util.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 3;

// Best time of the runs; a failed run ends the benchmark.
double BestSeconds(const std::function<bool()>& run) {
    const double s = bench::BestSeconds(Rounds, [] { return true; }, run);
    if (s < 0) {
        std::fprintf(stderr, "run failed\n");
        std::exit(1);
    }
    return s;
}

using bench::Spawn;

// Fills each 1 MiB block with a xorshift32 sequence. The state carries across blocks, so no two
// blocks repeat; 0 MiB gives an empty file.
void MakeFile(const std::string& path, std::size_t mebibytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < mebibytes; ++i) {
        for (char& c : block) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The stream state is checked once, after every block has been written.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to 256 MiB; a non-numeric argument gives 0.
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // The process id in the folder name keeps concurrent runs apart; the folder is removed again
    // before the results are printed.
    const std::filesystem::path folder =
        std::filesystem::path(argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string()) /
        ("nest-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string plain = (folder / "plain").string();
    const std::string ours = (folder / "nest").string();
    const std::string back = (folder / "back").string();
    const std::string theirs = (folder / "openssl").string();
    MakeFile(plain, mebibytes);

    // Key and algorithm are set once, before any timed run.
    NE_SetKey("benchmark key");
    NE_SetAlgorithm(NE_BLOWFISH);
    // NE_Encrypt and NE_Decrypt count as successful only when they return 1.
    const double encrypt = BestSeconds([&] { return NE_Encrypt(plain.c_str(), ours.c_str()) == 1; });
    const double decrypt = BestSeconds([&] { return NE_Decrypt(ours.c_str(), back.c_str()) == 1; });
    // Read after our runs and before openssl; RUSAGE_SELF does not count child processes anyway.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double openssl = BestSeconds([&] {
        // Blowfish sits in OpenSSL 3's legacy provider; passing -K and -iv directly skips deriving
        // a key from a password.
        return Spawn({"openssl", "enc", "-bf-cbc", "-provider", "legacy", "-provider", "default", "-K",
                      "00112233445566778899aabbccddeeff", "-iv", "0011223344556677", "-in", plain, "-out",
                      theirs});
    });

    // Compares only the sizes of the decrypted file and the original.
    const bool same = std::filesystem::file_size(back) == std::filesystem::file_size(plain);
    std::filesystem::remove_all(folder);

    std::printf("file size:           %zu MiB\n", mebibytes);
    std::printf("NE_Encrypt:          %.3f s (%.0f MiB/s)\n", encrypt, mebibytes / encrypt);
    std::printf("NE_Decrypt:          %.3f s (%.0f MiB/s)%s\n", decrypt, mebibytes / decrypt,
                same ? "" : "  SIZE MISMATCH");
    std::printf("openssl enc -bf-cbc: %.3f s (%.0f MiB/s)\n", openssl, mebibytes / openssl);
    std::printf("ratio encrypt/openssl: %.2f (target at most 1.50)\n", encrypt / openssl);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
    std::printf("peak memory (ours):  %ld MiB\n", usage.ru_maxrss / 1024);
    // The exit status is 1 when the sizes differ, even though every timing is printed.
    return same ? 0 : 1;
}
