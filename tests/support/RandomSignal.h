#pragma once

#include <random>
#include <vector>

// Reproducible white noise, uniform in [-1, 1), for DSP tests that compare against a reference.
inline std::vector<double> randomSignal(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> signal(length);
    for (auto& v : signal)
        v = uniform(generator);
    return signal;
}
