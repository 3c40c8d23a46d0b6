#pragma once

#include <random>
#include <vector>

// Reproducible arbitrary bytes for the codec figures: the same input on every
// run, so that two runs' figures compare.
inline std::vector<unsigned char> randomBytes (size_t n, unsigned seed = 42)
{
    std::mt19937 rng (seed);
    std::vector<unsigned char> v (n);
    for (auto& b : v)
        b = (unsigned char) rng();
    return v;
}
