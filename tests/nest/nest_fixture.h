#pragma once

#include "nest.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace nest_test {

// Puts the library's shared key and algorithm back to their initial values and gives each test a
// fresh folder for its files.
class NestTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
    void Write(const std::string& name, const Bytes& content) const;
    Bytes Read(const std::string& name) const;
    bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }
    // Names of all entries in the folder, to catch temporary files left behind.
    std::vector<std::string> Entries() const;

    std::filesystem::path folder_;
};

// Deterministic content of `size` bytes.
Bytes Pattern(std::size_t size);

} // namespace nest_test
