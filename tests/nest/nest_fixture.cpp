/*
 * Implements the fixture and the pattern generator. Each test gets a unique temporary folder from
 * mkdtemp, which TearDown removes with its contents, and the library key and algorithm are reset
 * to an empty key and Blowfish. The file helpers read and write whole binary files by name inside
 * that folder.
 */
#include "nest_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace nest_test {

void NestTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nest-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
    // std::string::data.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    NE_SetKey("");
    NE_SetAlgorithm(NE_BLOWFISH);
}

void NestTest::TearDown() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(folder_, ignored);
}

void NestTest::Write(const std::string& name, const Bytes& content) const {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << name;
}

Bytes NestTest::Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name << " is missing";
    // For a missing file the failure is recorded and an empty vector is returned.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> NestTest::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    // directory_iterator has no defined order, so the names are sorted for exact comparison.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    // A fixed xorshift seed gives the same bytes on every run, and Pattern(n) is a prefix of
    // Pattern(m) whenever n < m.
    std::uint32_t state = 2463534242u;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

} // namespace nest_test
