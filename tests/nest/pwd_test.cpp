/*
 * Tests NE_GeneratePwd over repeated draws: the exact length, an upper-case first character, the
 * allowed character classes, at least one digit when digits are requested, and no two equal
 * neighbours in mixed case. It also checks that lengths outside 3 to 15 give an empty result with
 * a fixed error message, and that two calls differ. Character classes are tested by explicit ASCII
 * ranges, so the locale has no effect.
 */
#include "nest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// 300 draws per row make it very likely that an allowed but random feature, such as a lower-case
// letter, shows up at least once.
constexpr int Draws = 300;

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

TEST(NestGeneratePwd, CharactersFollowTheFlags) {
    struct Row {
        const char* name;
        int length;
        bool withDigit;
        bool mixedCase;
    };
    const Row rows[] = {
        {"digit, upper case", 8, true, false},    {"digit, mixed case", 8, true, true},
        {"letters, upper case", 5, false, false}, {"letters, mixed case", 15, false, true},
        {"shortest with digit", 3, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool sawLower = false;
        for (int draw = 0; draw < Draws; ++draw) {
            const std::string password = NE_GeneratePwd(row.length, row.withDigit, row.mixedCase);
            ASSERT_EQ(password.size(), static_cast<std::size_t>(row.length)) << password;
            EXPECT_TRUE(IsUpper(password[0])) << password;
            int digits = 0;
            for (std::size_t i = 0; i < password.size(); ++i) {
                const char c = password[i];
                digits += IsDigit(c);
                sawLower = sawLower || IsLower(c);
                EXPECT_TRUE(IsUpper(c) || (row.mixedCase && IsLower(c)) || (row.withDigit && IsDigit(c)))
                    << password;
                // In mixed case, neighbouring characters must differ; for example, "AbcC" passes
                // but "Abbc" fails.
                if (row.mixedCase && i > 0) {
                    EXPECT_NE(c, password[i - 1]) << password;
                }
            }
            if (row.withDigit) {
                EXPECT_GE(digits, 1) << password;
            }
        }
        // Lower case must appear somewhere across all draws exactly when mixed case is requested,
        // which catches both a missing class and a leaked one.
        EXPECT_EQ(sawLower, row.mixedCase);
    }
}

TEST(NestGeneratePwd, LengthOutsideThreeToFifteenGivesEmptyText) {
    for (int length : {-1, 0, 2, 16, 1000}) {
        SCOPED_TRACE(length);
        EXPECT_STREQ(NE_GeneratePwd(length, 1, 1), "");
        EXPECT_STREQ(NE_LastError(), "Length of password must be greater than 2 and less than 16");
    }
}

TEST(NestGeneratePwd, SuccessiveCallsDiffer) {
    const std::string first = NE_GeneratePwd(15, 1, 1);
    // first is kept as a std::string copy, so it stays valid whatever the second call does with
    // its returned buffer.
    EXPECT_NE(NE_GeneratePwd(15, 1, 1), first);
}

} // namespace
