#include "pwd_gen.h"

#include "cipher.h"
#include "nest_util.h"

#include <gcrypt.h>

#include <cctype>

namespace nest {

namespace {

// Upper case 0-25, lower case 26-51, digits 52-61, special characters 62-71.
constexpr char Characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789*.:()/\\%&+";
constexpr std::size_t Letters = 52;
constexpr std::size_t LettersAndDigits = 62;
constexpr std::size_t Digits = 10;
constexpr std::size_t Specials = 10;

// Passwords must not be predictable, so they come from the system's generator rather than a
// clock-seeded one; rejection keeps the draw uniform.
std::size_t SecureRandom(std::size_t bound) {
    EnsureGcrypt();
    const unsigned limit = 256 - 256 % bound;
    for (;;) {
        unsigned char byte = 0;
        gcry_randomize(&byte, 1, GCRY_STRONG_RANDOM);
        if (byte < limit) return byte % bound;
    }
}

} // namespace

TBKPwdGen::TBKPwdGen() : random_(SecureRandom) {}

std::string TBKPwdGen::Generate(int length, bool withDigit, bool withSpecial, bool mixedCase) {
    if (length < 3 || length > 15)
        throw NestError("Length of password must be greater than 2 and less than 16");
    const auto size = static_cast<std::size_t>(length);
    // Index 0 is the first character; the rest are 1 to size - 1.
    std::string password(size, ' ');
    const auto anyButFirst = [&] { return 1 + random_(size - 1); };
    password[0] = Characters[random_(26)];
    if (withDigit) password[anyButFirst()] = Characters[LettersAndDigits - Digits + random_(Digits)];
    if (withSpecial) {
        std::size_t at = anyButFirst();
        while (password[at] != ' ')
            at = anyButFirst();
        password[at] = Characters[LettersAndDigits + random_(Specials)];
    }
    const std::size_t pool = withDigit ? LettersAndDigits : Letters;
    for (std::size_t i = 1; i < size; ++i) {
        if (password[i] != ' ') continue;
        char c = 0;
        do {
            c = Characters[random_(pool)];
        } while (c == password[i - 1] || (i + 1 < size && c == password[i + 1]));
        password[i] = c;
    }
    if (!mixedCase)
        for (char& c : password)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return password;
}

} // namespace nest
