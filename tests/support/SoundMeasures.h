// Measurements of rendered audio as a listener hears it: level, decay rate, channel correlation.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace SoundMeasures
{
inline double energy(const float* x, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += double(x[i]) * double(x[i]);
    return sum;
}

inline double decibels(double energyRatio)
{
    return 10.0 * std::log10(energyRatio);
}

// Least-squares slope, in dB per second, of the level of x in 10 ms windows between two sample positions.
inline double decaySlopeDbPerSecond(const float* x, int from, int to, double sampleRate)
{
    const int window = int(0.01 * sampleRate);
    std::vector<double> t, level;
    for (int start = from; start + window <= to; start += window)
    {
        t.push_back((start + window / 2 - from) / sampleRate);
        level.push_back(decibels(energy(x, start, window) / window + 1e-300));
    }
    const double n = double(t.size());
    const double meanT = std::accumulate(t.begin(), t.end(), 0.0) / n;
    const double meanL = std::accumulate(level.begin(), level.end(), 0.0) / n;
    double covariance = 0.0, variance = 0.0;
    for (size_t i = 0; i < t.size(); ++i)
    {
        covariance += (t[i] - meanT) * (level[i] - meanL);
        variance += (t[i] - meanT) * (t[i] - meanT);
    }
    return covariance / variance;
}

inline double correlation(const float* a, const float* b, int start, int length)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        ab += double(a[i]) * double(b[i]);
        aa += double(a[i]) * double(a[i]);
        bb += double(b[i]) * double(b[i]);
    }
    return ab / std::sqrt(aa * bb);
}

// How a render with a change in it stays between steady renders at the settings before and after the change (all
// of the same input), over every stretch of `window` samples, `hop` apart, from `from` to `to`: the most its level
// falls below the quieter steady render's, and rises above the louder one's, in dB (positive when it does).
struct Deviation
{
    double belowQuieter = -1e300, aboveLouder = -1e300;
};

inline Deviation levelDeviation(const std::vector<const float*>& changed, const std::vector<const float*>& before,
                                const std::vector<const float*>& after, int from, int to, int window, int hop)
{
    const auto levelDb = [window](const std::vector<const float*>& channels, int start)
    {
        double sum = 0.0;
        for (const float* x : channels)
            sum += energy(x, start, window);
        return decibels(sum / (window * double(channels.size())) + 1e-300);
    };
    Deviation deviation;
    for (int start = from; start + window <= to; start += hop)
    {
        const double level = levelDb(changed, start), a = levelDb(before, start), b = levelDb(after, start);
        deviation.belowQuieter = std::max(deviation.belowQuieter, std::min(a, b) - level);
        deviation.aboveLouder = std::max(deviation.aboveLouder, level - std::max(a, b));
    }
    return deviation;
}

// The largest step from one sample to the next, over every channel, between two positions.
inline double largestStep(const std::vector<const float*>& channels, int from, int to)
{
    double largest = 0.0;
    for (const float* x : channels)
        for (int i = std::max(1, from); i < to; ++i)
            largest = std::max(largest, std::abs(double(x[i]) - double(x[i - 1])));
    return largest;
}
} // namespace SoundMeasures
