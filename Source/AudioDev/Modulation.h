#pragma once

#include "AudioDev/Delay.h"
#include "AudioDev/Smoothing.h"
#include "AudioDev/VectorMath.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace AudioDev::Modulation
{
constexpr double kTwoPi = 6.28318530718;

// A delay swept sinusoidally between MinMs and MaxMs (scaled by depth): a pitch wobble.
// init allocates the delay line (preparation only); process runs on the audio thread without allocating.
template <int MinMs, int MaxMs> class Vibrato
{
public:
    explicit Vibrato(double rate = 0.0) : rateHz(rate) { setRate(rate); }

    void init(double fs)
    {
        delay.init(fs);
        sampleRate = fs;
        setRate(rateHz); // the phase is kept, so a rate change does not click
    }

    void setRate(double hz)
    {
        rateHz = hz;
        phaseIncrement = rateHz / sampleRate * kTwoPi;
    }

    void process(double& x) { processDelayed(x, nextDelayMs()); }

    // Advances the sweep by one sample and returns the delay for that sample.
    double nextDelayMs()
    {
        const double angle = phase;
        advancePhase();
        return delayMsAt(std::sin(angle), depth);
    }

    // The delay for a sweep whose sine is `sine`, at depth `sweepDepth`.
    static double delayMsAt(double sine, double sweepDepth)
    {
        return MinMs + (sine + 1.0) * 0.5 * (MaxMs - MinMs) * sweepDepth;
    }

    void processDelayed(double& x, double delayMs)
    {
        delay.setDelay(delayMs);
        delay.process(x);
    }

    // Moves the sweep on by one sample exactly as nextDelayMs() does.
    void advancePhase()
    {
        phase += phaseIncrement;
        if (phase >= kTwoPi)
            phase -= kTwoPi;
    }

    // Moves the sweep on by `count` samples, landing exactly where as many advancePhase() calls would. While the
    // phase stays within one binade (one power of two) and below the wrap, every step rounds the increment to the
    // same multiple of that binade's spacing, so a run of steps is one exact multiplication; only where the
    // binade or the wrap changes, or an increment sits exactly halfway between two multiples (rounded to even,
    // so alternately), does it step one sample at a time.
    void advancePhase(int count)
    {
        while (count > 0)
        {
            if (phase > 0.0)
            {
                int exponent = 0;
                std::frexp(phase, &exponent); // phase in [2^(exponent-1), 2^exponent)
                const double spacing = std::ldexp(1.0, exponent - 53);
                const double quanta = phaseIncrement / spacing;
                const double limit = std::min(std::ldexp(1.0, exponent), kTwoPi);
                const double step = (phase + phaseIncrement) - phase;
                if (step > 0.0 && quanta - std::floor(quanta) != 0.5 && phase + phaseIncrement < limit)
                {
                    // Two steps of margin below the limit for the rounding of this estimate.
                    const double run = std::min(double(count), std::floor((limit - phase) / step) - 2.0);
                    if (run >= 1.0)
                    {
                        phase += run * step;
                        count -= int(run);
                        continue;
                    }
                }
            }
            advancePhase();
            --count;
        }
    }

    double depth = 0.0;
    // Twice the sweep, so the longest delay stays well inside the buffer.
    Delay::Delay<2 * MaxMs> delay;
    double sampleRate = 44100.0;
    double rateHz;
    double phase = 0.0;
    double phaseIncrement = 0.0;
};

// Three vibrato stages per channel in series with unrelated rates, adding up to an irregular tape wobble.
// SpeedOctaves is how many octaves the rates rise over the speed range 0 to 100.
// init allocates the delay lines (preparation only); process runs on the audio thread without allocating.
template <int Stage1Ms, int Stage2Ms, int Stage3Ms, int SpeedOctaves> class DetuneModulator
{
public:
    explicit DetuneModulator(const std::array<double, 3>& baseRatesHz)
        : stage1Left(baseRatesHz[0]), stage1Right(baseRatesHz[0]), stage2Left(baseRatesHz[1]),
          stage2Right(baseRatesHz[1]), stage3Left(baseRatesHz[2]), stage3Right(baseRatesHz[2]), baseRates(baseRatesHz)
    {
    }

    // Keeps the phases and the smoothed depth; the delay lines are reallocated and cleared.
    void init(double fs)
    {
        depthSmoother.init(fs);
        stage1Left.init(fs);
        stage1Right.init(fs);
        stage2Left.init(fs);
        stage2Right.init(fs);
        stage3Left.init(fs);
        stage3Right.init(fs);
    }

    // The smoothed depth starts at its target.
    void jumpToTarget() { depthSmoother.jumpTo(depthTarget()); }

    // The depth glides to the product of this modulator's own amount and the detune panel's amount (both 0 to 1),
    // which both modulators share.
    void setAmount(double newAmount) { amount = newAmount; }
    void setDetuneAmount(double newAmount) { detuneAmount = newAmount; }
    double getAmount() const { return amount; }
    double getDetuneAmount() const { return detuneAmount; }

    // speed 0 to 100: rates from three times the base rates up by SpeedOctaves octaves.
    void setSpeed(double speed)
    {
        const double factor = 3.0 * std::pow(2.0, SpeedOctaves * speed / 100.0);
        stage1Left.setRate(baseRates[0] * factor);
        stage1Right.setRate(baseRates[0] * factor);
        stage2Left.setRate(baseRates[1] * factor);
        stage2Right.setRate(baseRates[1] * factor);
        stage3Left.setRate(baseRates[2] * factor);
        stage3Right.setRate(baseRates[2] * factor);
    }

    // Samples per call of the block form of process().
    static constexpr int maxBlock = 64;
    // The delay of the three stages in series at full depth (a depth of 1), at the top of their sweeps.
    static constexpr int longestDelayMs = Stage1Ms + Stage2Ms + Stage3Ms;

    // The same as `count` (at most maxBlock) calls of process() on left[i], right[i], with the sines of each
    // sweep taken a block at a time through the vector math (within a few units in the last place of
    // std::sin, so the delays differ from those of process() by far less than a nanosecond).
    void process(double* left, double* right, int count)
    {
        assert(count <= maxBlock);
        std::array<double, maxBlock> depths;
        for (int i = 0; i < count; ++i)
            depths[(size_t)i] = depthSmoother.next(depthTarget()) / 100.0;
        processStage(stage1Left, stage1Right, left, right, depths.data(), count);
        processStage(stage2Left, stage2Right, left, right, depths.data(), count);
        processStage(stage3Left, stage3Right, left, right, depths.data(), count);
        if (count > 0)
            for (auto* stage : {&stage1Left.depth, &stage1Right.depth, &stage2Left.depth, &stage2Right.depth,
                                &stage3Left.depth, &stage3Right.depth})
                *stage = depths[(size_t)count - 1];
    }

    void process(double& left, double& right)
    {
        const double depth = depthSmoother.next(depthTarget()) / 100.0;
        stage1Left.depth = stage1Right.depth = depth;
        stage2Left.depth = stage2Right.depth = depth;
        stage3Left.depth = stage3Right.depth = depth;
        processStage(stage1Left, stage1Right, left, right);
        processStage(stage2Left, stage2Right, left, right);
        processStage(stage3Left, stage3Right, left, right);
    }

    // Samples of zero input after which every stage's line holds only zeros: the lines of a channel in series.
    int silenceToClear() const { return stage1Left.delay.length + stage2Left.delay.length + stage3Left.delay.length; }

    // The same as `count` calls of process() with zero input, for a modulator whose lines hold only zeros: the
    // output is zero, and of the state only the sweeps and the depth move.
    void skipSilence(int count)
    {
        if (count <= 0)
            return;
        depthSmoother.skip(depthTarget(), count);
        const double depth = depthSmoother.current / 100.0;
        for (auto* stage : {&stage1Left.depth, &stage1Right.depth, &stage2Left.depth, &stage2Right.depth,
                            &stage3Left.depth, &stage3Right.depth})
            *stage = depth;
        stage1Left.advancePhase(count);
        stage2Left.advancePhase(count);
        stage3Left.advancePhase(count);
        stage1Right.phase = stage1Left.phase;
        stage2Right.phase = stage2Left.phase;
        stage3Right.phase = stage3Left.phase;
    }

    Vibrato<0, Stage1Ms> stage1Left;
    Vibrato<0, Stage1Ms> stage1Right;
    Vibrato<0, Stage2Ms> stage2Left;
    Vibrato<0, Stage2Ms> stage2Right;
    Vibrato<0, Stage3Ms> stage3Left;
    Vibrato<0, Stage3Ms> stage3Right;
    Smoothing::SmootherGeneric<double> depthSmoother{50.0, 0.0};
    std::array<double, 3> baseRates;

private:
    double amount = 0.0;
    double detuneAmount = 0.0;

    double depthTarget() const { return amount * detuneAmount * 100.0; }

    // A stage's two channels are set alike and start together, so they sweep in step: one sine serves both, and
    // the right one's phase is kept equal to the left one's.
    template <typename Stage> static void processStage(Stage& l, Stage& r, double& left, double& right)
    {
        const double delayMs = l.nextDelayMs();
        r.phase = l.phase;
        l.processDelayed(left, delayMs);
        r.processDelayed(right, delayMs);
    }

    template <typename Stage>
    static void processStage(Stage& l, Stage& r, double* left, double* right, const double* depths, int count)
    {
        // Zeroed, although only the first count angles are read: where this is inlined into a large caller GCC
        // cannot always see that, and warns.
        std::array<double, maxBlock> angles{}, sines;
        for (int i = 0; i < count; ++i)
        {
            angles[(size_t)i] = l.phase;
            l.advancePhase();
        }
        r.phase = l.phase;
        VectorMath::sines(angles.data(), sines.data(), count);
        for (int i = 0; i < count; ++i)
        {
            const double delayMs = Stage::delayMsAt(sines[(size_t)i], depths[i]);
            l.processDelayed(left[i], delayMs);
            r.processDelayed(right[i], delayMs);
        }
    }
};

// Slow, deep wobble: sweeps of up to 15, 20 and 27 ms at full depth.
class Wow : public DetuneModulator<15, 20, 27, 2>
{
public:
    Wow() : DetuneModulator({0.235, 0.365, 0.545}) {}
};

// Fast, shallow wobble: three sweeps of up to 2 ms.
class Flutter : public DetuneModulator<2, 2, 2, 1>
{
public:
    Flutter() : DetuneModulator({2.4111, 3.7449, 5.5917}) {}
};
} // namespace AudioDev::Modulation
