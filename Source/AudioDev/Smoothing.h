#pragma once

#include <cmath>

namespace AudioDev::Smoothing
{
// ln(0.01) to three decimals: a one-pole step has covered 99 % of its distance after the chosen time.
constexpr double kLogEpsilon = -4.605;

// Every recursive block (smoothers, envelopes, filters) flushes results smaller than this to zero, so a
// decaying tail never drops into slow subnormal arithmetic. Six digits, just above the smallest normal double.
constexpr double kSubnormalLimit = 2.22507e-308;

inline double flushSubnormal(double value)
{
    return (value > -kSubnormalLimit && value < kSubnormalLimit) ? 0.0 : value;
}

// One-pole coefficient that covers 99 % of a step in timeMs at sampleRate; 1 (no smoothing) for a time or a
// rate of zero. Negative times are treated as zero, because they would give an unstable recursion.
inline double onePoleCoefficient(double timeMs, double sampleRate, double logEpsilon = kLogEpsilon)
{
    if (!(timeMs > 0.0) || !(sampleRate > 0.0))
        return 1.0;
    return 1.0 - std::exp(logEpsilon / (timeMs * 0.001 * sampleRate));
}

// One-pole parameter smoother; the owner keeps the target and passes it to every step.
// Audio thread: step/next are allocation-free and lock-free; nothing here ever allocates.
template <typename T> class SmootherGeneric
{
public:
    explicit SmootherGeneric(T timeInMs = T(20), T initialValue = T(0)) : timeMs(timeInMs), current(initialValue)
    {
        SmootherGeneric::init(sampleRate);
    }
    virtual ~SmootherGeneric() = default;

    // Keeps `current`, so a glide in progress continues at the new rate.
    virtual void init(double fs)
    {
        sampleRate = fs;
        coefficient = T(onePoleCoefficient(double(timeMs), fs, double(logEpsilon)));
        // Any value other than `current` works here: it only has to keep the first step from snapping.
        previous = current == T(0) ? T(1) : -current;
    }

    // One smoothing step towards target. Returns true while the value moves, false on the step that
    // snaps it exactly onto the target (the recursion stopped changing it) and on every step after that.
    bool step(T target)
    {
        const T nextValue = current + (target - current) * coefficient;
        if (nextValue != previous) // also true when either is NaN
        {
            previous = current;
            current = nextValue;
            return true;
        }
        current = previous = target;
        return false;
    }

    // Whether the value sits on target for good: every further step towards it changes nothing.
    bool isSettledAt(T target) const { return current == target && previous == target; }

    // The same as `count` calls of step(target); returns whether any of them moved the value.
    bool skip(T target, int count)
    {
        bool moved = false;
        for (int i = 0; i < count && !isSettledAt(target); ++i)
            moved = step(target) || moved;
        return moved;
    }

    // One step towards target, returning the smoothed value.
    T next(T target)
    {
        step(target);
        return current;
    }

    // Puts the value on target at once, settled, as if it had always been there.
    void jumpTo(T target) { current = previous = target; }

    double sampleRate = 44100.0;
    T timeMs;
    T coefficient = T(1);
    T current;
    T previous = T(1);
    T logEpsilon = T(kLogEpsilon);
};
} // namespace AudioDev::Smoothing
