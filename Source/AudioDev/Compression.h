#pragma once

#include "AudioDev/Smoothing.h"
#include "AudioDev/VectorMath.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace AudioDev::Compression
{
// Feed-forward downward compressor for a stereo pair keyed by a separate side-chain: hard knee, attack and
// release envelope on the gain reduction with a hold at each peak, and a dry/wet amount.
// Audio thread: process and the setters allocate nothing; init only recomputes coefficients.
class DuckerStereo
{
public:
    virtual ~DuckerStereo() = default;

    // Clears the hold and the envelope state but keeps the envelope, so a rate change does not jump.
    virtual void init(double fs)
    {
        sampleRate = fs;
        attackCoefficient = Smoothing::onePoleCoefficient(attackMs, sampleRate, logEpsilon);
        releaseCoefficient = Smoothing::onePoleCoefficient(releaseMs, sampleRate, logEpsilon);
        holdSamples = holdSamplesFor(holdMs);
        holdCounter = 0;
        holdValue = 0.0;
        envelopeState = 0;
        holding = false;
        ratioSmoother.init(fs);
        thresholdSmoother.init(fs);
        amountSmoother.init(fs);
    }

    // The smoothed ratio, threshold and amount start at their targets.
    void jumpToTargets()
    {
        ratioSmoother.jumpTo(ratioTarget);
        thresholdSmoother.jumpTo(thresholdTarget);
        amountSmoother.jumpTo(amountTarget);
    }

    // The targets the ratio, threshold (dB) and amount glide to; an amount of 0 leaves the signal alone, 1 applies
    // the full gain change.
    void setRatio(double ratio) { ratioTarget = ratio; }
    void setThreshold(double dB) { thresholdTarget = dB; }
    void setAmount(double amount) { amountTarget = amount; }
    double getRatioTarget() const { return ratioTarget; }
    double getThresholdTarget() const { return thresholdTarget; }
    double getAmountTarget() const { return amountTarget; }

    void setAttackMs(double ms)
    {
        attackMs = ms;
        attackCoefficient = Smoothing::onePoleCoefficient(attackMs, sampleRate, logEpsilon);
    }

    void setReleaseMs(double ms)
    {
        releaseMs = ms;
        releaseCoefficient = Smoothing::onePoleCoefficient(releaseMs, sampleRate, logEpsilon);
    }

    void setHoldMs(double ms)
    {
        holdMs = ms;
        holdSamples = holdSamplesFor(holdMs);
    }

    // One sample: sideChain is the key signal, left and right the pair to be ducked.
    void process(double sideChain, double& left, double& right)
    {
        const double ratio = ratioSmoother.next(ratioTarget);
        const double threshold = thresholdSmoother.next(thresholdTarget);
        const double reductionDb = followEnvelope(wantedReductionDb(levelDbOf(sideChain), ratio, threshold));
        applyGain(std::pow(10.0, -reductionDb / 20.0), left, right);
    }

    // Samples per call of computeGains().
    static constexpr int maxBlock = 64;

    // process() in two halves for a block: the gains for `count` (at most maxBlock) samples of the key, with the
    // logarithms and powers taken a block at a time through the vector math (within a few units in the last
    // place of std::log10 and std::pow), then applyGain() with each gain on its sample of the pair.
    void computeGains(const double* sideChain, double* gains, int count)
    {
        assert(count <= maxBlock);
        std::array<double, maxBlock> levels, logarithms, exponents;
        for (int i = 0; i < count; ++i)
            levels[(size_t)i] = detectedLevel(sideChain[i]);
        VectorMath::log10s(levels.data(), logarithms.data(), count);
        for (int i = 0; i < count; ++i)
        {
            const auto n = (size_t)i;
            const double levelDb = hasLevel(levels[n]) ? 20.0 * logarithms[n] : floorDb;
            const double ratio = ratioSmoother.next(ratioTarget);
            const double threshold = thresholdSmoother.next(thresholdTarget);
            exponents[n] = -followEnvelope(wantedReductionDb(levelDb, ratio, threshold)) / 20.0;
        }
        VectorMath::exp10s(exponents.data(), gains, count);
    }

    void applyGain(double gain, double& left, double& right)
    {
        const double amount = amountSmoother.next(amountTarget);
        left = amount * (gain * left) + (1.0 - amount) * left;
        right = amount * (gain * right) + (1.0 - amount) * right;
    }

    // The same as `count` calls of process() with a key of silence and a pair of zeros: the pair stays zero, and
    // only the smoothers, the envelope and the hold move. Once a step with the smoothers settled changes nothing,
    // no later one can, and the rest are left out. A release to no reduction would take minutes to reach exact
    // zero, step by step; below negligibleDb (where the gain differs from 1 by about 1e-15) it ends there at once.
    static constexpr double negligibleDb = 1e-14;
    void processSilence(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const bool settled = ratioSmoother.isSettledAt(ratioTarget) &&
                                 thresholdSmoother.isSettledAt(thresholdTarget) &&
                                 amountSmoother.isSettledAt(amountTarget);
            if (settled && !holding && envelope <= negligibleDb &&
                wantedReductionDb(levelDbOf(0.0), ratioTarget, thresholdTarget) == 0.0)
                envelope = 0.0;
            const double before[] = {envelope, holdValue};
            const int stateBefore[] = {envelopeState, holdCounter, int(holding)};
            const double ratio = ratioSmoother.next(ratioTarget);
            const double threshold = thresholdSmoother.next(thresholdTarget);
            followEnvelope(wantedReductionDb(levelDbOf(0.0), ratio, threshold));
            amountSmoother.next(amountTarget);
            if (settled && before[0] == envelope && before[1] == holdValue && stateBefore[0] == envelopeState &&
                stateBefore[1] == holdCounter && stateBefore[2] == int(holding))
                break;
        }
    }

    double floorDb = -96.0;
    double floorLinear = 1.584893192461114e-05; // 10^(-96/20)
    double sampleRate = 44100.0;
    double attackMs = 0.0;
    double releaseMs = 0.0;
    double holdMs = 0.0;
    double attackCoefficient = 1.0;
    double releaseCoefficient = 1.0;
    int holdSamples = 0;
    double envelope = 0.0; // smoothed gain reduction in dB, never negative
    double logEpsilon = Smoothing::kLogEpsilon;
    int holdCounter = 0;
    double holdValue = 0.0;
    int envelopeState = 0; // attacking or releasing, as of the last sample that moved the envelope
    bool holding = false;
    Smoothing::SmootherGeneric<double> ratioSmoother{20.0, 1.0};
    Smoothing::SmootherGeneric<double> thresholdSmoother{20.0, 0.0};
    Smoothing::SmootherGeneric<double> amountSmoother{20.0, 1.0};

    static constexpr int kAttacking = 1;
    static constexpr int kReleasing = 2;

private:
    double ratioTarget = 1.0;
    double thresholdTarget = 0.0;
    double amountTarget = 1.0;

    int holdSamplesFor(double ms) const { return int(ms * 0.001 * sampleRate); }

    static double detectedLevel(double sideChain) { return std::abs(sideChain); }

    // A non-finite key would leave the envelope stuck at NaN; it is treated as silence instead.
    bool hasLevel(double level) const { return !(level < floorLinear || !std::isfinite(level)); }

    double levelDbOf(double sideChain)
    {
        const double level = detectedLevel(sideChain);
        return hasLevel(level) ? 20.0 * std::log10(level) : floorDb;
    }

    // The gain reduction in dB (0 or more) the static curve asks for at this level.
    double wantedReductionDb(double levelDb, double ratio, double threshold)
    {
        return -std::min(0.0, (threshold - levelDb) * (1.0 - 1.0 / ratio));
    }

    // Moves the envelope towards the wanted reduction and applies the hold; returns the reduction to use.
    double followEnvelope(double wantedDb)
    {
        const double previousEnvelope = envelope;
        const int previousState = envelopeState;
        double nextEnvelope = previousEnvelope;
        if (wantedDb > previousEnvelope)
        {
            envelopeState = kAttacking;
            nextEnvelope = previousEnvelope + (wantedDb - previousEnvelope) * attackCoefficient;
        }
        else if (previousEnvelope > wantedDb)
        {
            envelopeState = kReleasing;
            nextEnvelope = previousEnvelope + (wantedDb - previousEnvelope) * releaseCoefficient;
        }
        envelope = Smoothing::flushSubnormal(nextEnvelope);

        if (!holding)
        {
            // The peak is held from the first sample of a release.
            if (previousState != kAttacking || envelopeState != kReleasing)
                return envelope;
            holding = true;
            holdValue = previousEnvelope;
            holdCounter = 1;
        }
        else
        {
            if (previousState == kReleasing && envelopeState == kAttacking)
                holdCounter = 0; // a new attack during the hold restarts the count
            ++holdCounter;
        }

        // While held, the output only follows the envelope upwards; the release restarts from the held value.
        const double out = envelope <= holdValue ? holdValue : envelope;
        holdValue = out;
        if (holdCounter >= holdSamples)
        {
            holdCounter = 0;
            envelope = out;
            holdValue = 0.0;
            holding = false;
        }
        return out;
    }
};
} // namespace AudioDev::Compression
