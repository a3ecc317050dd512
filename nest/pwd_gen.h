#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace nest {

// Random passwords: an upper-case letter first, then letters (and digits) with no character
// equal to its neighbour at the time it is drawn.
class TBKPwdGen {
public:
    // Returns a number uniformly from 0 to bound - 1.
    using Random = std::function<std::size_t(std::size_t bound)>;

    // Draws from the operating system's cryptographic generator.
    TBKPwdGen();
    explicit TBKPwdGen(Random random) : random_(std::move(random)) {}

    // Throws NestError for a length outside 3 to 15.
    std::string Generate(int length, bool withDigit, bool withSpecial, bool mixedCase);

private:
    Random random_;
};

} // namespace nest
