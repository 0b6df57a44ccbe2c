#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace parlavox::e2e {

// Pink noise, unscaled: Paul Kellet's filter over the white noise that `white` draws from
// `random` (both go on being used by the caller, so the same seed gives the same sequence).
inline std::vector<double> PinkNoise(std::size_t count, std::mt19937& random, std::normal_distribution<double>& white)
{
    std::vector<double> pink(count);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double& p : pink) {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    return pink;
}

} // namespace parlavox::e2e
