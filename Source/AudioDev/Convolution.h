#pragma once

#include "FFT.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace AudioDev::Convolution
{
// Uniformly partitioned FFT convolution of one channel with blocks of B samples, whose block work is done while
// the next block is being collected, so that no single sample carries all of it. The output is the exact linear
// convolution at unity gain, delayed by 2B samples. process() allocates nothing and may run on the audio thread;
// reserve() and beginLoad() allocate. One object must not be used by two threads at once.
//
// The response is cut into partitions of B samples whose 2B-point spectra are computed once per load; each input
// block's spectrum goes into a frequency-domain delay line, and a block's result is the sum over partitions i of
// (spectrum of the block i blocks before it) x (spectrum of partition i). Once block k is collected it waits as
// the pending block while block k+1 is collected, during which
//   - the products for partitions 1 ... n-1, which only need spectra already stored, are summed a slice per
//     sample, spread evenly and all in by the inverse position I;
//   - at the forward position F the pending block is transformed (or, with a step spacing, its transform begins
//     there and ends before I) and stored in the slot of the oldest spectrum (no longer needed);
//   - at I (after F, at most the block's last sample) its product with partition 0 joins the sum, which is
//     transformed back (by the block's end): its first half (plus the carried second half of the result before)
//     is read out during block k+2, so input at position j of block k meets response sample m at output position
//     j + m of block k+2, 2B + m samples after it went in.
// Until its block is read by the forward transform, at F, an input sample can still be changed (addLateInput).
// Spectra are kept for bins 0 ... B only; the rest follows by symmetry.
//
// Silence: a partition of zeros has an all-zero spectrum, so the output is exactly zero once the input has been
// zero for as long as the partitions up to the last non-zero one reach (silenceToDecay()); from then on
// skipSilence() may stand in for process() with zero input.
//
// Crossing to another response while playing: the response's spectra live in one of two sets. Another thread
// builds a new response into the spare set (setSparePartition()) while process() goes on with the playing one;
// which thread may touch which set when is the owner's to arrange (ResponseHandOver). A crossing starts at a block
// boundary, from which the pending block's sum, and every one after, uses the new set. The input spectra in the
// delay line do not depend on the response and stay, so the new response acts at once on all the input it
// reaches. Two ways to cross (scheduleCrossing()):
//   - switching: the results computed before the boundary still play out, so the output block after it is the
//     old result's carried second half plus the first half of the new one, whose shares of each output sample
//     grow and shrink linearly across the block: a crossfade over B samples that costs nothing extra. It keeps
//     the level where the two responses are alike (their sum is the old output) and the power where they are not
//     (the two halves come from different input blocks).
//   - fading: for two blocks the products, the sums and the results are computed with both sets (each such block
//     costs up to twice an ordinary one), which gives one whole output block of both the old output and the new,
//     and over a stretch of it the output fades linearly from one to the other. So parts with blocks of different
//     lengths can fade at the same moment, with the same shape. A fade longer than what is left of its block goes
//     on over the blocks after it, both sets computed for each block the fade reaches into.
template <int B> class UniformConvolver
{
    static_assert(B >= 4 && AudioDev::FFT::isPowerOfTwo(B), "UniformConvolver needs a power-of-two block");

public:
    static constexpr int fftLength = 2 * B;
    static constexpr int usedBins = B + 1; // bins 0 ... B
    // Doubles per stored spectrum: usedBins rounded up to a multiple of four, so that every slot of the delay line
    // starts a multiple of 32 bytes after the first.
    static constexpr int binStride = (usedBins + 3) / 4 * 4;

    // One partition of the impulse response: its spectrum over bins 0 ... B, carrying the factor 1/B.
    // Every record is transformed with the convolver's one transform, so the records hold no tables of their own.
    struct IRFFT
    {
        std::array<double, binStride> re{};
        std::array<double, binStride> im{};
    };

    // forward, inverse: the block positions (0 < F < I < B) at which the pending block is transformed and its
    // result is computed. start: how many (zero) samples of the first block count as collected already, which
    // shifts where the block boundaries fall in the stream without changing the latency. spacing: 0 runs
    // each transform whole at its position; otherwise its steps (see FFTReal::forwardBinsStep()) run that many
    // samples apart from there, so that no sample carries a whole long transform: the forward's all before I,
    // the inverse's all within the block. Starts empty: the output is 0 until a response is loaded.
    UniformConvolver(int forward, int inverse, int start, int spacing = 0)
        : forwardPosition(forward), inversePosition(inverse), stepSpacing(spacing), position(start)
    {
        assert(0 < forward && forward < inverse && inverse < B);
        assert(forward + (Transform::forwardSteps - 1) * spacing < inverse);
        assert(inverse + (Transform::inverseSteps - 1) * spacing < B);
        assert(0 <= start && start < B);
    }

    // We shouldn't accidentally copy hundreds of KiB of buffers.
    UniformConvolver(const UniformConvolver&) = delete;
    UniformConvolver& operator=(const UniformConvolver&) = delete;

    static int partitionsFor(int length) { return length <= 0 ? 0 : (length + B - 1) / B; }

    // Makes room for a response of `length` samples in both sets, so that a load or a spare of that length cannot
    // fail. Changes nothing else; throws on allocation failure.
    void reserve(int length)
    {
        const auto count = (size_t)partitionsFor(length);
        delayLineRe.reserve(count * binStride);
        delayLineIm.reserve(count * binStride);
        slotHasSound.reserve(count);
        for (auto& set : sets)
            set.partitions.reserve(count);
    }

    // Starts replacing the response by one of `length` samples (0: the output is silence and there is no work):
    // sets the partition count and clears all input and results (clear()). Every partition must then be set with
    // setPartition() before the next process(). Withdraws a spare set published and not taken yet. Throws on
    // allocation failure unless reserve() made room. Not while another thread builds a spare.
    void beginLoad(int length)
    {
        const int count = partitionsFor(length);
        delayLineRe.resize((size_t)count * binStride);
        delayLineIm.resize((size_t)count * binStride);
        slotHasSound.resize((size_t)count);
        for (auto& set : sets)
        {
            set.partitions.resize((size_t)count);
            set.soundingPartitions = 0;
            set.energy = 0.0;
        }
        partitionCount = count;
        retiredSounding = 0;
        crossCountdown = 0;
        crossPhase = noCrossing;
        clear();
    }

    // Sets partition p of the response being loaded to the `count` (at most B) samples at `samples`.
    void setPartition(int p, const double* samples, int count)
    {
        writePartition(sets[(size_t)playingSet], transform, p, samples, count);
    }

    // Whether a response of `length` samples has the playing one's partition count, which a spare must have (the
    // delay line keeps its size).
    bool fitsSpare(int length) const { return partitionsFor(length) == partitionCount; }

    // The builder's side (see the class comment): starts a spare of the playing length, whose every partition must
    // then be set. Allocates nothing.
    void beginSpare()
    {
        spareSet().soundingPartitions = 0;
        spareSet().energy = 0.0;
    }

    void setSparePartition(int p, const double* samples, int count)
    {
        writePartition(spareSet(), crossing->transform, p, samples, count);
    }

    // The sum of the squares of the playing response's samples, and of the spare's.
    double playingEnergy() const { return response->energy; }
    double spareEnergy() const { return sets[(size_t)(1 - playingSet)].energy; }

    // On process()'s thread, with a spare built: crosses to it (see the class comment) from the block boundary
    // `boundaries` on (1: the next one), switching; or fading, then from `boundaries` on, so that the fade takes
    // the `length` output samples from `offset` in the block that starts two blocks after that boundary (and on
    // into the blocks after it, if it is longer than the rest of that block).
    void scheduleCrossing(int boundaries, bool fade, int offset = 0, int length = 0)
    {
        assert(boundaries >= 1 && (!fade || (offset >= 0 && offset < B && length > 0)));
        crossCountdown = boundaries;
        crossFades = fade;
        fadeOffset = offset;
        fadeLength = length;
    }

    // Where a fade of `length` samples that starts `ahead` samples from now (0: at the next sample) would be:
    // the boundaries until it must be scheduled and its offset in its first output block, if it can be scheduled
    // in time and fits that block (or, acrossBlocks, may go on into the blocks after it).
    struct FadePlace
    {
        bool fits;
        int boundaries, offset;
    };
    FadePlace placeFade(int ahead, int length, bool acrossBlocks = false) const
    {
        const int inBlock = position + ahead;
        const int block = inBlock / B, offset = inBlock % B;
        return {block >= 3 && (acrossBlocks || offset + length <= B), block - 2, offset};
    }

    // Whether a crossing is scheduled or under way; once it is over the spare is the set before it.
    bool isCrossingOver() const { return crossCountdown == 0 && crossPhase == noCrossing; }

    // On process()'s thread, with a spare built and no crossing under way: switches to it from the pending
    // block's sum on rather than from the next boundary's, so that the new response is heard a block sooner. The
    // products already summed for that block are summed again with the new set at the next process() (up to all
    // n-1 of them at once: for a part of few partitions). The output block after this one crosses as switching
    // at a boundary does (see the class comment). Returns false, changing nothing, once the pending block's
    // result is under way (past I).
    bool switchNow()
    {
        assert(isCrossingOver());
        if (position > inversePosition || nextInverseStep < Transform::inverseSteps)
            return false;
        retireSet();
        switchSets();
        sumRe.fill(0.0);
        sumIm.fill(0.0);
        nextPartition = 1;
        return true;
    }

    // Crosses to the spare at once rather than at a block boundary, for a part whose output is zero and stays
    // zero while its input does (silenceToDecay() samples of zero input) or that has never had input since its
    // load: its sum so far is of zeros either way, so nothing can tell the sets apart within it. Not while
    // crossing.
    void takeSpareNow()
    {
        assert(isCrossingOver());
        switchSets();
        retiredSounding = 0;
    }

    // The block position: samples collected of the block under way.
    int positionInBlock() const { return position; }

    // Forgets all input and every result not yet played, as if only zeros had ever gone in; the block position
    // stays where it is.
    void clear()
    {
        std::fill(delayLineRe.begin(), delayLineRe.end(), 0.0);
        std::fill(delayLineIm.begin(), delayLineIm.end(), 0.0);
        std::fill(slotHasSound.begin(), slotHasSound.end(), false);
        blockHasSound = {};
        delayLineIndex = 0;
        // With every stored spectrum zero, partitions 1 ... n-1 add nothing to the pending block's sum: catching
        // up on them would only cost a burst in the next call.
        nextPartition = partitionCount;
        sumRe.fill(0.0);
        sumIm.fill(0.0);
        for (auto& block : blocks)
            block.fill(0.0);
        for (auto& block : outputs)
            block.fill(0.0);
        carry.fill(0.0);
        // A transform under way would go on to write what it had read before.
        nextForwardStep = Transform::forwardSteps;
        nextInverseStep = Transform::inverseSteps;
    }

    // Gives back the room that reserve() or a longer response took beyond what the loaded response needs (both
    // sets). May allocate (the smaller buffers); not while another thread builds a spare.
    void releaseRoom()
    {
        delayLineRe.shrink_to_fit();
        delayLineIm.shrink_to_fit();
        slotHasSound.shrink_to_fit();
        for (auto& set : sets)
            set.partitions.shrink_to_fit();
    }

    // Moves the block position `samples` (less than B) back, just after clear(): as if the last `samples` input
    // samples had never been processed.
    void rewindCleared(int samples)
    {
        assert(0 <= samples && samples < B);
        position -= samples;
        if (position < 0)
            position += B;
    }

    // Consumes one input sample and replaces it by one output sample, 2B samples late.
    void process(double& x)
    {
        double y = outputs[(size_t)reading][(size_t)position];
        if (crossPhase >= fadingBoth)
            y += fadeGain() * (crossing->outputs[(size_t)reading][(size_t)position] - y);
        blocks[(size_t)collecting][(size_t)position] = x;
        blockHasSound[(size_t)collecting] |= x != 0.0;
        x = y;

        if (partitionCount > 0)
            doBlockWork();
        if (++position == B)
            finishBlock();
    }

    // Runs the portable build of the products and transforms even where the processor has AVX2 and FMA, so that
    // tests can check both builds.
    void usePortableCode()
    {
        avx2 = false;
        transform.usePortableCode();
        crossing->transform.usePortableCode();
    }

    // After this many zero input samples nothing of earlier input is left in the blocks, the sums, the results or
    // the spectra any sounding partition still meets, and the output is zero until the input is not. An input
    // block's spectrum meets partition i in the result of the block i later, which is read out two blocks after
    // that (its second half three), and the result buffer it went to is rewritten a block later still.
    // For the blocks after a crossing the results of the set before it are still playing: until they have, that
    // set's partitions count too.
    int silenceToDecay() const
    {
        const int sounding = std::max(response->soundingPartitions, retiredSounding);
        return sounding == 0 ? 0 : (sounding + 5) * B;
    }

    // The same as `count` calls of process() with zero input, all giving zero, for a part whose input has been
    // zero for silenceToDecay() samples: only the block position and what hangs on it move. The spectra of blocks
    // too old for any sounding partition may still be in the delay line; each transform that would store a zero
    // block's spectrum over one of them clears the slot instead, so they stay unheard as they would be.
    void skipSilence(int count)
    {
        while (count > 0)
        {
            const int end = std::min(B, position + count);
            if (partitionCount > 0)
                skipBlockWork(position, end);
            count -= end - position;
            position = end;
            if (position == B)
                finishBlock();
        }
    }

    // Whether the input sample `age` calls back (1: the last one processed) is still unused: it is in the block
    // being collected, or in the pending block before that block's transform. Every age up to F + 1 qualifies.
    bool acceptsLateInput(int age) const
    {
        if (age < 1)
            return false;
        if (age <= position)
            return true;
        return age <= position + B && position <= forwardPosition;
    }

    // Adds `value` to the input sample `age` calls back, which acceptsLateInput(age) must allow.
    void addLateInput(int age, double value)
    {
        const int block = age <= position ? collecting : 1 - collecting;
        blocks[(size_t)block][(size_t)(age <= position ? position - age : position - age + B)] += value;
        blockHasSound[(size_t)block] |= value != 0.0;
    }

private:
    using Transform = AudioDev::FFT::FFTReal<fftLength, false>;

    // A response's spectra, how many of its partitions lead up to the last one that is not all zero, and the sum
    // of the squares of its samples.
    struct ResponseSet
    {
        std::vector<IRFFT> partitions;
        int soundingPartitions = 0;
        double energy = 0.0;
    };

    // What is due at this block position (see the class comment): a slice of the products, the steps of the
    // pending block's forward transform from F, those of its result from I.
    void doBlockWork()
    {
        if (position <= inversePosition)
            accumulateDuePartitions(position + 1);
        if (position == forwardPosition)
            nextForwardStep = 0;
        while (nextForwardStep < Transform::forwardSteps && position == forwardPosition + nextForwardStep * stepSpacing)
            transformPendingBlock(nextForwardStep++);
        if (position == inversePosition)
            beginResult();
        while (nextInverseStep < Transform::inverseSteps && position == inversePosition + nextInverseStep * stepSpacing)
            computeResult(nextInverseStep++);
    }

    // With `collected` samples of the block in, partitions 1 ... 1 + collected (n-1) / (I+1) should be in the sum.
    int duePartitions(int collected) const
    {
        return 1 + (int)((long long)collected * (partitionCount - 1) / (inversePosition + 1));
    }

    void accumulateDuePartitions(int collected)
    {
        const int due = duePartitions(collected);
        if (due <= nextPartition)
            return;
        addProducts(*response, sumRe, sumIm, nextPartition, due);
        if (isSummingBoth())
            addProducts(*incoming, crossing->sumRe, crossing->sumIm, nextPartition, due);
        nextPartition = due;
    }

    // How many of a transform's steps, from `start` on `stepSpacing` apart, fall before block position `end`.
    int stepsBefore(int start, int end, int steps) const
    {
        if (end <= start)
            return 0;
        return stepSpacing == 0 ? steps : std::min(steps, (end - 1 - start) / stepSpacing + 1);
    }

    // doBlockWork() for block positions begin ... end-1 of silence (see skipSilence()): every product, transform
    // and result is of zeros, so only the counters move, and a slot the forward transform would have written
    // gets its zeros if it held a spectrum of sound.
    void skipBlockWork(int begin, int end)
    {
        if (begin <= inversePosition)
            nextPartition = std::max(nextPartition, duePartitions(std::min(end, inversePosition + 1)));
        if ((begin <= forwardPosition && forwardPosition < end) || nextForwardStep < Transform::forwardSteps)
        {
            nextForwardStep = stepsBefore(forwardPosition, end, Transform::forwardSteps);
            if (nextForwardStep == Transform::forwardSteps && slotHasSound[(size_t)delayLineIndex])
            {
                slotHasSound[(size_t)delayLineIndex] = false;
                const auto offset = (size_t)delayLineIndex * binStride;
                std::fill_n(delayLineRe.data() + offset, binStride, 0.0);
                std::fill_n(delayLineIm.data() + offset, binStride, 0.0);
            }
        }
        if ((begin <= inversePosition && inversePosition < end) || nextInverseStep < Transform::inverseSteps)
            nextInverseStep = stepsBefore(inversePosition, end, Transform::inverseSteps);
    }

    // Adds X_(k-i) H_i for partitions first ... end-1 to the sum for the pending block k. Block k-i is in slot
    // (delay-line index + i) mod n: the index is the pending block's slot, which until its transform still holds
    // block k-n, used by none of these products.
    using Sum = std::array<double, binStride>;

    void addProducts(const ResponseSet& set, Sum& re, Sum& im, int first, int end)
    {
        if (avx2)
            return addProductsAvx2(set, re, im, first, end);
        addProductsPortable(set, re, im, first, end);
    }

    // One loop, built twice like the transforms: portable and with AVX2 and FMA (which rounds the products' sums
    // differently in the last bits).
    void addProductsPortable(const ResponseSet& set, Sum& re, Sum& im, int first, int end)
    {
        sumProducts(set, re, im, first, end);
    }
    AUDIODEV_FFT_AVX2_CODE void addProductsAvx2(const ResponseSet& set, Sum& re, Sum& im, int first, int end)
    {
        sumProducts(set, re, im, first, end);
    }

    AUDIODEV_FFT_STEP void sumProducts(const ResponseSet& set, Sum& re, Sum& im, int first, int end)
    {
        double* __restrict yr = re.data();
        double* __restrict yi = im.data();
        for (int i = first; i < end; ++i)
        {
            int slot = delayLineIndex + i;
            if (slot >= partitionCount)
                slot -= partitionCount;

            const double* __restrict xr = delayLineRe.data() + (size_t)slot * binStride;
            const double* __restrict xi = delayLineIm.data() + (size_t)slot * binStride;
            const double* __restrict hr = set.partitions[(size_t)i].re.data();
            const double* __restrict hi = set.partitions[(size_t)i].im.data();
            for (int k = 0; k < usedBins; ++k)
            {
                yr[k] += xr[k] * hr[k] - xi[k] * hi[k];
                yi[k] += xr[k] * hi[k] + hr[k] * xi[k];
            }
        }
    }

    // One step of the pending block's forward transform into its slot: the first reads the block, the last
    // writes the slot.
    void transformPendingBlock(int step)
    {
        if (step == Transform::forwardSteps - 1)
            slotHasSound[(size_t)delayLineIndex] = blockHasSound[(size_t)(1 - collecting)];
        const auto offset = (size_t)delayLineIndex * binStride;
        transform.forwardBinsStep(step, blocks[(size_t)(1 - collecting)].data(), B, delayLineRe.data() + offset,
                                  delayLineIm.data() + offset);
    }

    // The pending block's result, for the block after this one: partition 0 goes in last, whenever the forward
    // transform ran, so the sum (and its rounding) does not depend on the forward or inverse position.
    void beginResult()
    {
        addProducts(*response, sumRe, sumIm, 0, 1);
        if (isSummingBoth())
            addProducts(*incoming, crossing->sumRe, crossing->sumIm, 0, 1);
        nextInverseStep = 0;
    }

    // One step of the result's inverse transform: the first reads the sum, which then starts over for the next
    // block, the last writes the next output block.
    void computeResult(int step)
    {
        inverseStep(transform, step, sumRe, sumIm, outputs[(size_t)(1 - reading)].data(), carry.data());
        // While crossing, the new set's result too, with the builder's transform, which is idle meanwhile (the
        // owner lets nobody build while a crossing is under way).
        if (isSummingBoth())
            inverseStep(crossing->transform, step, crossing->sumRe, crossing->sumIm,
                        crossing->outputs[(size_t)(1 - reading)].data(), crossing->carry.data());
    }

    static void inverseStep(const Transform& with, int step, Sum& re, Sum& im, double* next, double* carried)
    {
        // With both factors at most B samples long in 2B points there is no circular wrap. Result: 2B x (1/B) = 2
        // times the linear convolution, whose first half (plus the carry) is the next output block and whose
        // second half the next carry. The sink sees the samples in order, so every carry value is read before it
        // is replaced.
        with.inverseBinsStep(
            step, re.data(), im.data(),
            [ next, carried ](int m, double even, double odd) __attribute__((always_inline)) {
                const int n = 2 * m;
                if (n < B)
                {
                    next[n] = 0.5 * even + carried[n];
                    next[n + 1] = 0.5 * odd + carried[n + 1];
                }
                else
                {
                    carried[n - B] = 0.5 * even;
                    carried[n - B + 1] = 0.5 * odd;
                }
            });
        if (step == 0)
        {
            re.fill(0.0);
            im.fill(0.0);
        }
    }

    // After the block's last sample: the result computed during it becomes the output, the block just collected
    // becomes the pending one and takes the slot of the oldest spectrum.
    void finishBlock()
    {
        position = 0;
        collecting = 1 - collecting;
        blockHasSound[(size_t)collecting] = false;
        if (partitionCount == 0)
            return;
        reading = 1 - reading;
        nextPartition = 1;
        delayLineIndex = (delayLineIndex == 0 ? partitionCount : delayLineIndex) - 1;
        // The results of the set before a crossing play during the two blocks after it.
        if (retiredSounding > 0 && ++blocksSinceCrossing > 2)
            retiredSounding = 0;
        advanceCrossing();
    }

    // The crossing's steps at a block boundary. Fading: the pending block's sum is taken with both sets for two
    // blocks; the new set's first result only gives its carry, the second gives the new output for the block
    // after, over which the output fades. Both sets go on for every further block the fade reaches into; in its
    // last block the new set plays alone, carrying its own result on.
    void advanceCrossing()
    {
        switch (crossPhase)
        {
        case fadingBlock:
            crossPhase = noCrossing;
            break;
        case secondBoth:
        case fadingBoth:
            fadeBlock = crossPhase == secondBoth ? 0 : fadeBlock + 1;
            if (fadeOffset + fadeLength > (fadeBlock + 1) * B)
            {
                crossPhase = fadingBoth;
                break;
            }
            std::swap(carry, crossing->carry);
            retireSet();
            switchSets();
            crossPhase = fadingBlock;
            break;
        case firstBoth:
            crossPhase = secondBoth;
            break;
        default:
            break;
        }
        if (crossCountdown == 0 || --crossCountdown > 0)
            return;
        if (!crossFades)
        {
            retireSet();
            switchSets();
            return;
        }
        incoming = &sets[(size_t)(1 - playingSet)];
        crossing->sumRe.fill(0.0);
        crossing->sumIm.fill(0.0);
        crossPhase = firstBoth;
    }

    bool isSummingBoth() const
    {
        return crossPhase == firstBoth || crossPhase == secondBoth || crossPhase == fadingBoth;
    }

    double fadeGain() const
    {
        return std::clamp((double)(fadeBlock * B + position - fadeOffset + 1) / (double)fadeLength, 0.0, 1.0);
    }

    void retireSet()
    {
        retiredSounding = response->soundingPartitions;
        blocksSinceCrossing = 0;
    }

    void switchSets()
    {
        playingSet = 1 - playingSet;
        response = &sets[(size_t)playingSet];
    }

    void writePartition(ResponseSet& set, const Transform& with, int p, const double* samples, int count)
    {
        assert(0 <= p && p < partitionCount && 0 < count && count <= B);
        auto& partition = set.partitions[(size_t)p];
        if (std::any_of(samples, samples + count, [](double x) { return x != 0.0; }))
            set.soundingPartitions = std::max(set.soundingPartitions, p + 1);
        for (int i = 0; i < count; ++i)
            set.energy += samples[i] * samples[i];
        with.forwardBins(samples, count, partition.re.data(), partition.im.data());
        constexpr double partitionGain = 1.0 / (double)B;
        for (int k = 0; k < usedBins; ++k)
        {
            partition.re[(size_t)k] *= partitionGain;
            partition.im[(size_t)k] *= partitionGain;
        }
    }

    ResponseSet& spareSet() { return sets[(size_t)(1 - playingSet)]; }

    const int forwardPosition;
    const int inversePosition;
    const int stepSpacing;
    int nextForwardStep = Transform::forwardSteps; // the pending block's next transform step, if any is left
    int nextInverseStep = Transform::inverseSteps; // and its result's
    int position;                                  // index of the next input sample within the block being collected
    int collecting = 0; // which of the two blocks is being collected; the other is the pending block
    int partitionCount = 0;
    // The playing set and the spare, and while fading the spare that is crossed to.
    std::array<ResponseSet, 2> sets;
    int playingSet = 0;
    const ResponseSet* response = &sets[0];
    const ResponseSet* incoming = nullptr;
    // The crossing: boundaries until it starts, how, and how far it is.
    int crossCountdown = 0;
    bool crossFades = false;
    int fadeOffset = 0, fadeLength = 1;
    int fadeBlock = 0; // while fading: output blocks since the one the fade starts in
    // The phases in which the output fades come last, so that one comparison per sample tells them.
    static constexpr int noCrossing = 0, firstBoth = 1, secondBoth = 2, fadingBoth = 3, fadingBlock = 4;
    int crossPhase = noCrossing;
    int retiredSounding = 0; // the set before the last crossing, while its results still play
    int blocksSinceCrossing = 0;
    int delayLineIndex = 0; // the pending block's slot
    int nextPartition = 1;  // the first partition not yet in the pending block's sum
    std::vector<double> delayLineRe;
    std::vector<double> delayLineIm;
    // Whether each slot holds the spectrum of a block that was not all zeros, and whether each of the two blocks
    // is: a slot of a silent block's spectrum is zeros already, and skipped silence need not clear it.
    std::vector<bool> slotHasSound;
    std::array<bool, 2> blockHasSound{};
    Transform transform;
    bool avx2 = AudioDev::FFT::hasAvx2AndFma;
    std::array<std::array<double, B>, 2> blocks{};  // input: the block being collected and the pending one
    std::array<std::array<double, B>, 2> outputs{}; // read out during the current block, and the next block's
    int reading = 0;
    std::array<double, B> carry{}; // second half of the last result, added to the next one
    // What building a spare and fading to it need: a transform of their own (a transform keeps its work in the
    // object; the builder and a fade never run at once), the new set's sums, its output for the fading blocks (read
    // and written as `outputs` are) and its carry. On the heap, as it is large and the convolver may live on a
    // stack.
    struct Crossing
    {
        Transform transform;
        Sum sumRe{}, sumIm{};
        std::array<std::array<double, B>, 2> outputs{};
        std::array<double, B> carry{};
    };
    std::unique_ptr<Crossing> crossing = std::make_unique<Crossing>();
    // The pending block's result over bins 0 ... B.
    std::array<double, binStride> sumRe{};
    std::array<double, binStride> sumIm{};
};

// The hand-over of a new response between the thread that builds it into a convolver's spare sets and the
// convolver's process() thread, lock-free on one atomic state. The builder claims the spares, builds, publishes;
// process() takes a published response, crosses to it, and tells when it is over, and until then the builder may
// not claim: both sets are in use. A response published and not taken yet may be claimed back and rebuilt.
class ResponseHandOver
{
public:
    // The builder's side, one builder at a time. claim() fails while a crossing is under way.
    bool claim()
    {
        int state = current.load(std::memory_order_acquire);
        while (state != crossing)
            if (current.compare_exchange_weak(state, building, std::memory_order_acq_rel))
                return true;
        return false;
    }
    void publish() { current.store(published, std::memory_order_release); }
    // Gives a claim up unbuilt: nothing is published.
    void release() { current.store(idle, std::memory_order_release); }

    // From any thread.
    bool isPublished() const { return current.load(std::memory_order_acquire) == published; }
    bool isCrossing() const { return current.load(std::memory_order_acquire) == crossing; }

    // process()'s side: takes a published response (false if there is none), and ends its crossing.
    bool take()
    {
        int state = published;
        return current.load(std::memory_order_relaxed) == published &&
               current.compare_exchange_strong(state, crossing, std::memory_order_acq_rel);
    }
    void finish() { current.store(idle, std::memory_order_release); }

private:
    static constexpr int idle = 0, building = 1, published = 2, crossing = 3;
    std::atomic<int> current{idle};
};

// A convolver's hold on its spare sets as the builder sees it, on the convolver's own ResponseHandOver `handOver`:
// claimSpare() fails while a crossing is under way; publishSpare() hands the built response to process(),
// releaseSpare() gives the claim up. isCrossing(), from any thread: whether a published response has yet to be
// crossed to, or a crossing is under way. An empty base, so that the convolver's members stay where its per-sample
// work finds them fastest.
template <typename Owner> class SpareHandOver
{
public:
    bool claimSpare() { return owner().handOver.claim(); }
    void publishSpare() { owner().handOver.publish(); }
    void releaseSpare() { owner().handOver.release(); }
    bool isCrossing() const { return owner().handOver.isPublished() || owner().handOver.isCrossing(); }

private:
    Owner& owner() { return static_cast<Owner&>(*this); }
    const Owner& owner() const { return static_cast<const Owner&>(*this); }
};

// The energy (sum of the squares of the samples) of one part's stretch of the playing response and of the spare's.
struct PartEnergy
{
    double playing, spare;
};

// Whether parts that switch to the spare one after another, the last of them last and the others in any order, keep
// the level: with any of the others on the new response and the last still on the old, the energy (and so the level
// of the reverb of noise) stays within toleranceDb of the range between the two responses'.
template <size_t N> bool switchingKeepsTheLevel(const std::array<PartEnergy, N>& parts, double toleranceDb)
{
    static_assert(N >= 2 && N < 16, "a mask of the parts that have switched");
    const auto energyWith = [&parts](unsigned switched)
    {
        double sum = 0.0;
        for (size_t i = 0; i < N; ++i)
            sum += (switched >> i & 1u) != 0 ? parts[i].spare : parts[i].playing;
        return sum;
    };
    const unsigned all = (1u << N) - 1u;
    const double oldEnergy = energyWith(0), newEnergy = energyWith(all);
    const double tolerance = std::pow(10.0, toleranceDb / 10.0);
    const double lowest = std::min(oldEnergy, newEnergy) / tolerance;
    const double highest = std::max(oldEnergy, newEnergy) * tolerance;
    for (unsigned switched = 1; switched < 1u << (N - 1); ++switched)
    {
        const double mixed = energyWith(switched);
        if (mixed < lowest || mixed > highest)
            return false;
    }
    return true;
}

// FFT convolution of one channel with an impulse response of any length: the output is the exact linear
// convolution at unity gain, delayed by P samples. process() and addLateInput() allocate nothing and may run on
// the audio thread; loadIR() and loadFrom() allocate and belong on a background thread. The convolver has no
// lock of its own: the owner serialises loads with everything else (in the plug-in every call is made under the
// reverb's response lock), so the per-sample path takes no lock at all.
//
// Three uniform convolvers share the work: a near one with blocks of P/2 samples plays response samples 0 ... P-1
// (latency P), a far one with blocks of P plays samples P ... 7P-1 (latency 2P on its own response, so P overall),
// and a long one with blocks of 4P plays the rest, from 7P on (latency 8P on its own response). The long blocks
// cut the work of the products, which for a long response is nearly all of it, to a quarter: each stored spectrum
// is read once per 4P samples instead of once per P, and the products are a quarter of the memory traffic.
// Their transforms land at different samples of each P-sample cycle of input (for P = 2048): far forward at 512,
// near forward at 640 and 1664, near inverse at 1023 and 2047, far inverse at 1535; at least 128 samples apart, so
// no small host block carries more than one of them per channel. A convolver made with transformsLater does its
// far forward transform at 896 and its far inverse at 1279, its near forward transforms at 768 and 1792, so two
// convolvers side by side, one of each kind, share only the near inverse transforms' samples. A long transform
// costs as much as four short ones and would stand out; it runs in steps P/32 samples apart instead, each less
// work than a short transform: the forward's from 256 of the second of the long block's four cycles (of the
// third with transformsLater), the inverse's from 1151 of the fourth (1407).
// The near and long parts' blocks start on the cycle: input that begins there leaves exact zeros before its onset,
// since the transforms' rounding stays within the blocks the input has reached. The far part's output starts P
// samples after its input in any case, so it is the one shifted, by a quarter of the cycle.
//
// Late input: addLateInput(index, value) adds to an input sample that has already been processed, as long as
// no part has transformed its block yet. Every index among the last lateInputWindow processed ones is
// accepted; older ones may be refused, and so is any index from before the last loadIR().
//
// Reload: after loadIR() the next P output samples are exactly the old response's convolution of all input before
// it (the output that input had already committed to); beyond them, earlier input contributes nothing. Input from
// the reload on is convolved with the new response.
//
// Crossing: buildSpareFrom() builds a response of the playing length into every part's spare set on the calling
// thread while process() goes on, and publishSpare() publishes it; process() then crosses to it, keeping all
// input history (UniformConvolver's class comment). Each part plays its own stretch of the response. Where the
// parts' stretches carry about the same shares of the level in both responses, the parts switch one after
// another: the near and far ones at once, from the sum of their pending block (UniformConvolver::switchNow(); the
// far part at its next boundary when that block's result is under way), the long one at its next boundary. So
// the near part's output starts to cross at its next block boundary, within P/2 of the crossing's scheduling
// (beginBlock()), and the long part's has crossed within 3 long blocks.
// Where the shares differ (a decay curve that moves the level from the start to the end of the response), parts
// that had crossed would play beside parts that had not, at a level below or above both responses; then all
// parts fade together, over the same P/2 output samples, once the long part can, which is 8P to 12P after the
// response is published. A convolver that isDecayed() or has had no input since its last load takes a
// published response at once (takeSpareIfQuiet()). The parts and ResponseHandOver are all a convolver needs to
// cross this way.
template <int P> class Convolver : public SpareHandOver<Convolver<P>>
{
    friend class SpareHandOver<Convolver>;

    static_assert(P >= 64 && AudioDev::FFT::isPowerOfTwo(P), "Convolver needs a power-of-two partition length");

public:
    static constexpr int lateInputWindow = P / 4;

    // Starts with a unit impulse, so until a real response arrives the input passes through at unity gain,
    // delayed by P samples. With transformsLater the forward transforms run later (near P/16, far 3P/16, long P)
    // and the far inverse earlier (P/8), the long one later (P/8; see the class comment); for the same input the
    // output is bit-identical.
    explicit Convolver(bool transformsLater = false)
        : nearPart{nearForwardPosition + (transformsLater ? P / 16 : 0), nearBlockLength - 1, 0},
          farPart{farForwardPosition + (transformsLater ? 3 * P / 16 : 0), transformsLater ? P - 1 - P / 8 : P - 1,
                  farStartPosition},
          longPart{longForwardPosition + (transformsLater ? P : 0), longInversePosition + (transformsLater ? P / 8 : 0),
                   0, longStepSpacing}
    {
        std::vector<double> unitImpulse((size_t)P, 0.0);
        unitImpulse[0] = 1.0;
        loadIR(unitImpulse.data(), P);
    }

    // Replaces the impulse response by the `length` samples at `ir`; a length of 0 (or less) changes nothing.
    // Runs every part over P samples of silence first to keep the output already committed to (see the class
    // comment). Allocates when the partition count grows; on allocation failure it throws and keeps the previous
    // response and all state.
    void loadIR(const double* ir, int length)
    {
        if (ir == nullptr)
            return;
        loadFrom(length,
                 [&ir](double* samples, int count)
                 {
                     std::copy_n(ir, count, samples);
                     ir += count;
                 });
    }

    // Makes room for a response of `length` samples, so that a load of that length cannot fail and allocates
    // nothing. Throws on allocation failure, changing nothing.
    void reserve(int length)
    {
        nearPart.reserve(nearLength(length));
        farPart.reserve(farLength(length));
        longPart.reserve(longLength(length));
    }

    // Loads a response of `length` samples as loadIR() does, from a source that produces it in order:
    // source(samples, count) writes the next `count` samples, P at a time. So a synthesised response goes
    // straight into the spectra and never has to exist whole. After reserve(length) this cannot fail.
    template <typename Source> void loadFrom(int length, Source&& source)
    {
        if (length <= 0)
            return;
        // The only step that can fail comes first.
        reserve(length);
        beginLoad(length);
        forEachSegment(length, source,
                       [this](int offset, const double* samples, int count)
                       { writeSegment(offset, samples, count, false); });
    }

    // Builds a response of `length` samples from `source` (as loadFrom()) into the parts' spare sets, for
    // publishSpare() to hand over (see the class comment). May run on another thread than process(), one at a
    // time, after a claimSpare() that succeeded, and allocates nothing. Returns false, building nothing, when the
    // length needs other partition counts than the playing response has: loadFrom() then, serialised with
    // process(); the claim stands.
    template <typename Source> bool buildSpareFrom(int length, Source&& source)
    {
        if (!fitsSpare(length))
            return false;
        nearPart.beginSpare();
        farPart.beginSpare();
        longPart.beginSpare();
        forEachSegment(length, source,
                       [this](int offset, const double* samples, int count)
                       { writeSegment(offset, samples, count, true); });
        return true;
    }

    // Whether a response of `length` samples has the playing one's partition counts, which a spare must have.
    bool fitsSpare(int length) const
    {
        return length > 0 && nearPart.fitsSpare(nearLength(length)) && farPart.fitsSpare(farLength(length)) &&
               longPart.fitsSpare(longLength(length));
    }

    // Takes a published response at once, on process()'s thread, if the output cannot tell: the convolver
    // isDecayed() or has had no input since its last load. Returns whether it did (beginBlock() calls it).
    bool takeSpareIfQuiet()
    {
        if (crossingScheduled || (inputCount != firstLateIndex && !isDecayed()) || !handOver.take())
            return false;
        takeSpareNow();
        handOver.finish();
        return true;
    }

    // For an owner that plays this convolver as one part of its own and hands its responses over itself (builds
    // with buildSpareFrom(), no claim, and never publishes here): its parts' share of the crossing.
    //   takeSpareNow(): every part takes its spare at once (UniformConvolver::takeSpareNow());
    //   findFadeMoment(fits): the first moment, in samples from now, at which every part can fade over fadeLength
    //     samples and `fits(ahead)` agrees, or -1; scheduleFadeAt() schedules that fade, scheduleSwitch() the
    //     switching crossing instead;
    //   isCrossingOver(): whether every part has crossed.
    void takeSpareNow()
    {
        nearPart.takeSpareNow();
        farPart.takeSpareNow();
        longPart.takeSpareNow();
    }

    // The long part's fade block is the one that starts two blocks after its next boundary; the fade goes where it
    // fits every part's output block.
    template <typename Fits> int findFadeMoment(Fits&& fits) const
    {
        const int first = longBlockLength - longPart.positionInBlock() + 2 * longBlockLength;
        for (int ahead = first; ahead + fadeLength <= first + longBlockLength; ahead += P / 32)
            if (nearPart.placeFade(ahead, fadeLength).fits && farPart.placeFade(ahead, fadeLength).fits &&
                longPart.placeFade(ahead, fadeLength).fits && fits(ahead))
                return ahead;
        return -1;
    }

    void scheduleFadeAt(int ahead)
    {
        const auto schedule = [ahead](auto& part)
        {
            const auto place = part.placeFade(ahead, fadeLength);
            part.scheduleCrossing(place.boundaries, true, place.offset, fadeLength);
        };
        schedule(nearPart);
        schedule(farPart);
        schedule(longPart);
    }

    // The near and far parts have few products to sum again and switch at once (atOnce; else at their next
    // boundaries); the long part, whose products are most of the work, at its next boundary.
    void scheduleSwitch(bool atOnce)
    {
        const auto switchSoon = [atOnce](auto& part)
        {
            if (!atOnce || !part.switchNow())
                part.scheduleCrossing(1, false);
        };
        switchSoon(nearPart);
        switchSoon(farPart);
        longPart.scheduleCrossing(1, false);
    }

    bool isCrossingOver() const
    {
        return nearPart.isCrossingOver() && farPart.isCrossingOver() && longPart.isCrossingOver();
    }

    // How long a fading crossing takes, in output samples.
    static constexpr int fadeLength = P / 2;
    // Where parts that switch differ from the range between the two responses' levels by more than this, they fade.
    static constexpr double switchingToleranceDb = 1.0;

    // Gives back the room a longer response took (UniformConvolver::releaseRoom()): for a convolver that will not
    // play for a while; the next reserve() or load of a long response takes it again.
    void releaseRoom()
    {
        nearPart.releaseRoom();
        farPart.releaseRoom();
        longPart.releaseRoom();
    }

    // Runs the portable build of every part (see UniformConvolver::usePortableCode()).
    void usePortableCode()
    {
        nearPart.usePortableCode();
        farPart.usePortableCode();
        longPart.usePortableCode();
    }

    // Number of P-sample partitions of the loaded response.
    int getNumPartitions() const { return partitionCount; }

    // On process()'s thread between calls of process(), now and then (the plug-in calls it once per host block):
    // takes a published response at once if the output cannot tell (takeSpareIfQuiet()), or schedules the
    // crossing to it, or ends a crossing that is over. A published response waits for the next call.
    // Out of line: it runs once a block, and inlined into a caller's per-sample loop it would only crowd it.
    [[gnu::noinline]] void beginBlock()
    {
        if (crossingScheduled)
        {
            if (isCrossingOver())
            {
                crossingScheduled = false;
                handOver.finish();
            }
        }
        else if (handOver.isPublished() && !takeSpareIfQuiet())
            scheduleCrossing();
    }

    void process(double& x)
    {
        if (x != 0.0)
            lastSoundIndex = inputCount;
        double nearOutput = x;
        double farOutput = x;
        double longOutput = x;
        nearPart.process(nearOutput);
        farPart.process(farOutput);
        longPart.process(longOutput);
        x = nearOutput + farOutput + longOutput;
        if (flushPosition < P)
            x += flush[(size_t)flushPosition++];
        ++inputCount;
    }

    // Number of process() calls so far: the index the next input sample gets.
    std::int64_t getInputCount() const { return inputCount; }

    // Whether the input has been zero long enough that the output is zero, and stays zero for as long as the
    // input does: every part has decayed (UniformConvolver::silenceToDecay()) and the output kept from the last
    // load has played. Then skipSilence() may stand in for process().
    bool isDecayed() const
    {
        const std::int64_t silence = inputCount - 1 - lastSoundIndex;
        return !crossingScheduled && flushPosition >= P && silence >= nearPart.silenceToDecay() &&
               silence >= farPart.silenceToDecay() && silence >= longPart.silenceToDecay();
    }

    // The same as `count` calls of process() with zero input, for a convolver that isDecayed(): all the output is
    // zero, and the parts' block positions move on as they would, so that input after the silence meets the
    // same block boundaries (and the same rounding) as without the skip.
    void skipSilence(int count)
    {
        assert(isDecayed());
        nearPart.skipSilence(count);
        farPart.skipSilence(count);
        longPart.skipSilence(count);
        inputCount += count;
    }

    // Adds `value` to the input sample with the given index (counted from 0 by process()) if no part has used
    // that sample yet. Returns false, changing nothing, if one has, if the index is from before the last loadIR(),
    // or if it has not been processed yet.
    bool addLateInput(std::int64_t index, double value)
    {
        // No part keeps input older than P samples, which also keeps the age within an int.
        if (index < firstLateIndex || index >= inputCount || inputCount - index > P)
            return false;
        const int age = (int)(inputCount - index);
        if (!nearPart.acceptsLateInput(age) || !farPart.acceptsLateInput(age) || !longPart.acceptsLateInput(age))
            return false;
        nearPart.addLateInput(age, value);
        farPart.addLateInput(age, value);
        longPart.addLateInput(age, value);
        if (value != 0.0)
            lastSoundIndex = std::max(lastSoundIndex, index);
        return true;
    }

private:
    // Takes the published response and schedules every part's crossing (see the class comment).
    void scheduleCrossing()
    {
        if (!handOver.take())
            return;
        crossingScheduled = true;
        // The near and far parts switch before the long part, in either order.
        const std::array<PartEnergy, 3> parts{PartEnergy{nearPart.playingEnergy(), nearPart.spareEnergy()},
                                              PartEnergy{farPart.playingEnergy(), farPart.spareEnergy()},
                                              PartEnergy{longPart.playingEnergy(), longPart.spareEnergy()}};
        if (!switchingKeepsTheLevel(parts, switchingToleranceDb))
        {
            const int ahead = findFadeMoment([](int) { return true; });
            if (ahead >= 0)
                return scheduleFadeAt(ahead);
        }
        scheduleSwitch(true);
    }

    // Block positions (see the class comment).
    static constexpr int nearBlockLength = P / 2;
    static constexpr int nearForwardPosition = P / 4 + P / 16;
    static constexpr int farStartPosition = P / 4;
    static constexpr int farForwardPosition = P / 2;
    static constexpr int longBlockLength = 4 * P;
    static constexpr int longForwardPosition = P + P / 8;
    static constexpr int longInversePosition = 3 * P + P / 2 + P / 16 - 1;
    static constexpr int longStepSpacing = P / 32;
    // Where the parts' responses start: with latency 2B on its own response, a part with blocks of B plays from
    // 2B - P on.
    static constexpr int farStart = P;
    static constexpr int longStart = 2 * longBlockLength - P;
    // A part accepts late input as far back as the samples of its current block, which after its forward
    // position are F + 1, before it B or more.
    static_assert(nearForwardPosition + 1 >= lateInputWindow && farForwardPosition + 1 >= lateInputWindow &&
                      longForwardPosition + 1 >= lateInputWindow && nearBlockLength >= lateInputWindow,
                  "every sample within the late-input window must still be unused by every part");

    // The samples of a response of `length` that each part plays.
    static int nearLength(int length) { return std::clamp(length, 0, farStart); }
    static int farLength(int length) { return std::clamp(length, farStart, longStart) - farStart; }
    static int longLength(int length) { return std::max(length, longStart) - longStart; }

    // A response is loaded a segment at a time, each one partition of a part: the near part's first P samples
    // (its two blocks), then the far part's partitions of P, then the long part's of 4P.
    static int segmentLength(int offset) { return offset < longStart ? P : longBlockLength; }

    // Hands `write` each segment of a response of `length` samples from `source` in turn, with its offset and
    // count (fewer than segmentLength(offset) only for the last).
    template <typename Source, typename Write> void forEachSegment(int length, Source& source, Write&& write)
    {
        for (int offset = 0; offset < length; offset += segmentLength(offset))
        {
            const int count = std::min(segmentLength(offset), length - offset);
            for (int written = 0; written < count; written += P)
                source(segmentBuffer.data() + written, std::min(P, count - written));
            write(offset, segmentBuffer.data(), count);
        }
    }

    // Sets the segment at `offset` of the response being loaded, or of the spare being built, to the `count`
    // samples at `samples`.
    void writeSegment(int offset, const double* samples, int count, bool spare)
    {
        const auto set = [spare](auto& part, int p, const double* from, int n)
        { spare ? part.setSparePartition(p, from, n) : part.setPartition(p, from, n); };
        if (offset >= longStart)
            return set(longPart, (offset - longStart) / longBlockLength, samples, count);
        if (offset >= farStart)
            return set(farPart, (offset - farStart) / P, samples, count);
        set(nearPart, 0, samples, std::min(count, nearBlockLength));
        if (count > nearBlockLength)
            set(nearPart, 1, samples + nearBlockLength, count - nearBlockLength);
    }

    // Starts a load of `length` samples (after reserve()): keeps what earlier input had committed to and clears
    // every part, whose partitions writeSegment() then sets.
    void beginLoad(int length)
    {
        // Without input since the last load everything is still zero and there is nothing to keep.
        const bool flushed = inputCount > firstLateIndex;
        if (flushed)
            flushCommittedOutput();
        firstLateIndex = inputCount;

        nearPart.beginLoad(nearLength(length));
        farPart.beginLoad(farLength(length));
        longPart.beginLoad(longLength(length));
        // The flush took the long part a quarter of its block on; cleared, it goes back, so that its transforms
        // keep their places in the cycle.
        if (flushed)
            longPart.rewindCleared(P);
        partitionCount = (length + P - 1) / P;
        // A response built for the parts as they were is of no use now.
        handOver.release();
        crossingScheduled = false;
        // What earlier input still owes is in the flush now; the parts start from silence.
        lastSoundIndex = noSound;
    }

    // Plays every part over P samples of silence, without counting them as input, and keeps what they output:
    // exactly what the input so far still had to contribute. That takes the far part one block on and the near
    // part two, back to the same block positions, and the long part a quarter block on; their state is then
    // cleared (by beginLoad()).
    void flushCommittedOutput()
    {
        // What is still unplayed of an earlier flush plays first.
        const int unplayed = P - flushPosition;
        if (flushPosition > 0)
            std::copy(flush.begin() + flushPosition, flush.end(), flush.begin());
        std::fill(flush.begin() + unplayed, flush.end(), 0.0);
        flushPosition = 0;

        for (int t = 0; t < P; ++t)
        {
            double nearOutput = 0.0;
            double farOutput = 0.0;
            double longOutput = 0.0;
            nearPart.process(nearOutput);
            farPart.process(farOutput);
            longPart.process(longOutput);
            flush[(size_t)t] += nearOutput + farOutput + longOutput;
        }
    }

    UniformConvolver<nearBlockLength> nearPart;
    UniformConvolver<P> farPart;
    UniformConvolver<longBlockLength> longPart;
    int partitionCount = 0;
    ResponseHandOver handOver;
    bool crossingScheduled = false; // a taken response that some part has yet to finish crossing to
    std::int64_t inputCount = 0;
    std::int64_t firstLateIndex = 0; // the index of the first input sample after the last load
    static constexpr std::int64_t noSound = std::numeric_limits<std::int64_t>::min() / 2;
    std::int64_t lastSoundIndex = noSound; // the last input sample since the last load that was not zero
    // Output the input before the last load had committed to, played over the P samples after it.
    std::array<double, P> flush{};
    int flushPosition = P;
    // Where a load or a spare has the next segment written.
    std::array<double, longBlockLength> segmentBuffer{};
};
// FFT convolution of one channel with an impulse response of any length at no latency: the output at each sample
// includes the input of that very sample. process() allocates nothing and may run on the audio thread; loadFrom()
// allocates and belongs on a background thread, with the same serialisation as Convolver's.
//
// The response is partitioned non-uniformly, each part playing one stretch of it (for P = 2048):
//   - a direct head plays samples 0 ... P/16-1 (128) as a dot product over the last P/16 input samples;
//   - a uniform part with blocks of P/32 (64), latency 2 x 64 = 128, plays 128 ... P/4-1 (511);
//   - a uniform part with blocks of P/8 (256), latency 512, plays P/4 ... P-1 (2047);
//   - a Convolver<P>, latency P, plays the rest, from P on, exactly as it plays a whole response in the
//     latency-P mode, with its long blocks and its transforms spread over its cycle.
// Each uniform part's latency is where its stretch starts, so every stretch lands on its own samples. The head's
// work is the same on every sample; the small parts spread theirs over their blocks as Convolver's parts do,
// their transforms far shorter than the Convolver's, so small host blocks stay flat. With transformsLater the
// small parts' transforms, like the Convolver's, fall on other samples than those of a convolver made without.
//
// Late input cannot be taken: the head has already played every sample it was given.
//
// Reload: input from the load on is convolved with the new response. The Convolver's part keeps playing what
// earlier input had committed to over its next P samples (see Convolver); the head and the small parts start
// from silence.
//
// Crossing: the same calls as Convolver's (claimSpare(), buildSpareFrom(), publishSpare(), releaseSpare(),
// beginBlock(), takeSpareIfQuiet()) on a ResponseHandOver of its own; the head keeps a spare set of taps, the
// uniform parts and the Convolver's parts their spare sets, and the Convolver is driven as a part among the others
// (it never publishes). The input history is kept: the head's window and every part's input spectra stay, so the
// new response acts at once on all the input it reaches. Every crossing fades: every part, the head too, fades over
// the same Convolver::fadeLength output samples with the same linear shape, at the first moment the Convolver's
// parts can (8P to 12P after the response is taken); the small parts' fades reach over several of their blocks,
// and the head adds the new taps' dot product for them. So no part plays the new response beside a part still on
// the old one, whose mixture could sound below or above both or step further than either (see scheduleCrossing()).
// Only where no fade fits do the parts switch: the small parts at once where they can (UniformConvolver::
// switchNow()), else at their next block boundaries, the Convolver's parts at their next boundaries, the head
// fading over the small part's output block in which that part's switch plays.
// A convolver that isDecayed() or has had no input since its last load takes a published response at once.
template <int P> class ZeroLatencyConvolver : public SpareHandOver<ZeroLatencyConvolver<P>>
{
    friend class SpareHandOver<ZeroLatencyConvolver>;

public:
    static constexpr int headLength = P / 16;
    static constexpr int smallBlock = P / 32;
    static constexpr int middleBlock = P / 8;
    // Each uniform part plays from its latency, 2B, to the next part's start.
    static constexpr int smallStart = 2 * smallBlock;
    static constexpr int middleStart = 2 * middleBlock;
    static constexpr int tailStart = P;
    static_assert(smallStart == headLength && smallStart < middleStart && middleStart < tailStart,
                  "each part must start where the one before it ends");
    static_assert(middleStart % smallBlock == 0 && (tailStart - middleStart) % middleBlock == 0,
                  "each uniform part's stretch must be whole blocks");
    static constexpr int fadeLength = Convolver<P>::fadeLength;

    // Starts with a unit impulse, so until a real response arrives the input passes through unchanged.
    explicit ZeroLatencyConvolver(bool transformsLater = false)
        : smallPart{smallBlock / 4 + (transformsLater ? smallBlock / 4 : 0), smallBlock - 1, 0},
          middlePart{middleBlock / 4 + (transformsLater ? middleBlock / 4 : 0),
                     transformsLater ? middleBlock - 1 - middleBlock / 8 : middleBlock - 1, 0},
          tailPart(transformsLater)
    {
        loadFrom(1, [](double* samples, int count) { std::fill_n(samples, count, 1.0); });
    }

    ZeroLatencyConvolver(const ZeroLatencyConvolver&) = delete;
    ZeroLatencyConvolver& operator=(const ZeroLatencyConvolver&) = delete;

    // Makes room for a response of `length` samples, so that a load of that length cannot fail and allocates
    // nothing. Throws on allocation failure, changing nothing.
    void reserve(int length)
    {
        smallPart.reserve(smallLength(length));
        middlePart.reserve(middleLength(length));
        tailPart.reserve(tailLength(length));
    }

    // Loads a response of `length` samples from a source that produces it in order, P samples at a time
    // (see Convolver::loadFrom()); a length of 0 (or less) changes nothing. After reserve(length) this cannot
    // fail. Withdraws a spare published and not taken yet, and ends a crossing.
    template <typename Source> void loadFrom(int length, Source&& source)
    {
        if (length <= 0)
            return;
        // The only step that can fail comes first.
        reserve(length);
        writeResponse(length, source, false);
        history.fill(0.0);
        lastSoundIndex = noSound;
        loadIndex = inputCount;
        partitionCount = (length + P - 1) / P;
        handOver.release();
        crossingScheduled = false;
        headFadeLength = 0;
    }

    // Builds a response of `length` samples from `source` (as loadFrom()) into the spare sets, for publishSpare()
    // to hand over (see the class comment). May run on another thread than process(), one at a time, after a
    // claimSpare() that succeeded, and allocates nothing. Returns false, building nothing, when the length needs
    // other partition counts than the playing response has: loadFrom() then, serialised with process(); the claim
    // stands.
    template <typename Source> bool buildSpareFrom(int length, Source&& source)
    {
        if (!fitsSpare(length))
            return false;
        writeResponse(length, source, true);
        return true;
    }

    // Takes a published response at once, on process()'s thread, if the output cannot tell: the convolver
    // isDecayed() or has had no input since its last load. Returns whether it did (beginBlock() calls it).
    bool takeSpareIfQuiet()
    {
        if (crossingScheduled || (inputCount != loadIndex && !isDecayed()) || !handOver.take())
            return false;
        playingHead = 1 - playingHead;
        smallPart.takeSpareNow();
        middlePart.takeSpareNow();
        tailPart.takeSpareNow();
        handOver.finish();
        return true;
    }

    // On process()'s thread between calls of process(), once per host block: takes a published response at once
    // if the output cannot tell (takeSpareIfQuiet()), or schedules the crossing to it, or ends a crossing that is
    // over. Out of line, as Convolver's.
    [[gnu::noinline]] void beginBlock()
    {
        if (crossingScheduled)
        {
            if (headFadeLength == 0 && smallPart.isCrossingOver() && middlePart.isCrossingOver() &&
                tailPart.isCrossingOver())
            {
                crossingScheduled = false;
                handOver.finish();
            }
        }
        else if (handOver.isPublished() && !takeSpareIfQuiet())
            scheduleCrossing();
    }

    // Runs the portable build of every part (see UniformConvolver::usePortableCode()).
    void usePortableCode()
    {
        avx2 = false;
        smallPart.usePortableCode();
        middlePart.usePortableCode();
        tailPart.usePortableCode();
    }

    // Number of P-sample partitions of the loaded response.
    int getNumPartitions() const { return partitionCount; }

    void process(double& x)
    {
        if (x != 0.0)
            lastSoundIndex = inputCount;
        history[(size_t)historyPosition] = x;
        history[(size_t)(historyPosition + headLength)] = x;
        // The window of the last headLength samples, oldest first, ends on this one.
        const double* window = history.data() + historyPosition + 1;
        if (++historyPosition == headLength)
            historyPosition = 0;

        double headOutput = head(heads[(size_t)playingHead], window);
        if (__builtin_expect(headFadeLength > 0, 0))
            fadeHead(window, headOutput);
        double smallOutput = x;
        double middleOutput = x;
        double tailOutput = x;
        smallPart.process(smallOutput);
        middlePart.process(middleOutput);
        tailPart.process(tailOutput);
        x = headOutput + smallOutput + middleOutput + tailOutput;
        ++inputCount;
    }

    // Number of process() calls so far.
    std::int64_t getInputCount() const { return inputCount; }

    // Whether the input has been zero long enough that the output is zero, and stays zero for as long as the
    // input does: no crossing is under way, the head's window is all zeros and every part has decayed.
    bool isDecayed() const
    {
        const std::int64_t silence = inputCount - 1 - lastSoundIndex;
        return !crossingScheduled && silence >= headLength && silence >= smallPart.silenceToDecay() &&
               silence >= middlePart.silenceToDecay() && tailPart.isDecayed();
    }

    // The same as `count` calls of process() with zero input, for a convolver that isDecayed(): the head's window
    // holds zeros wherever it stands, and the parts' block positions move on as they would.
    void skipSilence(int count)
    {
        assert(isDecayed());
        smallPart.skipSilence(count);
        middlePart.skipSilence(count);
        tailPart.skipSilence(count);
        historyPosition = (int)((historyPosition + (std::int64_t)count) % headLength);
        inputCount += count;
    }

private:
    // The first headLength response samples, last first, so that the dot product runs forward over the window.
    struct HeadTaps
    {
        alignas(32) std::array<double, headLength> reversed{};
    };

    static void silence(double* samples, int count) { std::fill_n(samples, count, 0.0); }

    // The samples of a response of `length` that each part plays.
    static int smallLength(int length) { return std::clamp(length, smallStart, middleStart) - smallStart; }
    static int middleLength(int length) { return std::clamp(length, middleStart, tailStart) - middleStart; }
    static int tailLength(int length) { return std::max(length, tailStart) - tailStart; }

    bool fitsSpare(int length) const
    {
        return length > 0 && smallPart.fitsSpare(smallLength(length)) && middlePart.fitsSpare(middleLength(length)) &&
               tailPart.fitsSpare(std::max(1, tailLength(length)));
    }

    // Loads a response of `length` samples from `source` into every part, or builds it into their spare sets.
    template <typename Source> void writeResponse(int length, Source& source, bool spare)
    {
        std::array<double, P> first{};
        source(first.data(), std::min(P, length));
        writeHead(heads[(size_t)(spare ? 1 - playingHead : playingHead)], first.data());
        writePart(smallPart, first.data() + smallStart, smallLength(length), spare);
        writePart(middlePart, first.data() + middleStart, middleLength(length), spare);
        const auto writeTail = [this, spare](int count, auto&& from)
        { spare ? (void)tailPart.buildSpareFrom(count, from) : tailPart.loadFrom(count, from); };
        // A Convolver keeps its previous response on a load of nothing: a short response gives it one zero.
        if (length > tailStart)
            writeTail(tailLength(length), source);
        else
            writeTail(1, silence);
    }

    static void writeHead(HeadTaps& taps, const double* samples)
    {
        for (int j = 0; j < headLength; ++j)
            taps.reversed[(size_t)(headLength - 1 - j)] = samples[j];
    }

    // Loads a part's stretch of `length` samples, or builds it into the part's spare set.
    template <int B> static void writePart(UniformConvolver<B>& part, const double* samples, int length, bool spare)
    {
        if (spare)
            part.beginSpare();
        else
            part.beginLoad(length);
        for (int p = 0; p * B < length; ++p)
        {
            const int count = std::min(B, length - p * B);
            spare ? part.setSparePartition(p, samples + p * B, count) : part.setPartition(p, samples + p * B, count);
        }
    }

    // Takes the published response and schedules every part's crossing (see the class comment). The Convolver's
    // long part switches last; the others, the head among them, before it in any order.
    void scheduleCrossing()
    {
        if (!handOver.take())
            return;
        crossingScheduled = true;
        // Every change fades, whatever the parts' levels: switching, the head and the small parts would play the
        // new response beside the Convolver's parts still on the old one for up to a long block, and such a
        // mixture of two unlike responses can step from one sample to the next by more than either reverb does.
        // A fade is a plain mixture of the old output and the new, so its steps stay within theirs. Switching is
        // left for a fade that finds no place.
        const int ahead = tailPart.findFadeMoment(
            [this](int at) {
                return smallPart.placeFade(at, fadeLength, true).fits &&
                       middlePart.placeFade(at, fadeLength, true).fits;
            });
        if (ahead >= 0)
        {
            scheduleFade(smallPart, ahead);
            scheduleFade(middlePart, ahead);
            tailPart.scheduleFadeAt(ahead);
            return fadeHeadFrom(ahead, fadeLength);
        }
        // The small parts switch at once where they can, as the Convolver's near and far parts do. The small part's
        // switch plays in its next output block, or, switching at its next boundary, in the one after.
        const int smallPosition = smallPart.positionInBlock();
        const bool smallNow = smallPart.switchNow();
        if (!smallNow)
            smallPart.scheduleCrossing(1, false);
        if (!middlePart.switchNow())
            middlePart.scheduleCrossing(1, false);
        // The Convolver's parts at their boundaries: switched at once as well, their mixture with the small parts
        // made the largest step across a change of the seed larger than in either steady reverb.
        tailPart.scheduleSwitch(false);
        fadeHeadFrom((smallNow ? 1 : 2) * smallBlock - smallPosition, smallBlock);
    }

    template <int B> static void scheduleFade(UniformConvolver<B>& part, int ahead)
    {
        const auto place = part.placeFade(ahead, fadeLength, true);
        part.scheduleCrossing(place.boundaries, true, place.offset, fadeLength);
    }

    // The head fades to its spare taps over `length` output samples from `ahead` samples from now (0: the next).
    void fadeHeadFrom(int ahead, int length)
    {
        headFadeAhead = ahead;
        headFadeDone = 0;
        headFadeLength = length;
    }

    // One sample of the head's fade: before it only the count moves; at its k-th sample the spare taps' output
    // has the share k / length, as a uniform part's fade gives; after its last the spare taps play alone. Out of
    // line: it runs only while crossing, and inlined it would crowd the per-sample loop of every caller.
    [[gnu::noinline]] void fadeHead(const double* window, double& output)
    {
        if (headFadeAhead > 0)
        {
            --headFadeAhead;
            return;
        }
        ++headFadeDone;
        const double gain = (double)headFadeDone / (double)headFadeLength;
        output += gain * (head(heads[(size_t)(1 - playingHead)], window) - output);
        if (headFadeDone == headFadeLength)
        {
            playingHead = 1 - playingHead;
            headFadeLength = 0;
        }
    }

    // The head's output with `taps` for the window of the last headLength input samples, oldest first.
    double head(const HeadTaps& taps, const double* window) const
    {
        if (avx2)
            return headAvx2(taps.reversed.data(), window);
        return headPortable(taps.reversed.data(), window);
    }

    // One loop, built twice like the transforms: portable and with AVX2 and FMA.
    static double headPortable(const double* taps, const double* window) { return dotProduct(taps, window); }
    AUDIODEV_FFT_AVX2_CODE static double headAvx2(const double* taps, const double* window)
    {
        return dotProduct(taps, window);
    }

    // Eight running sums, which the compiler keeps in two vector registers, added up at the end in a fixed order.
    AUDIODEV_FFT_STEP static double dotProduct(const double* __restrict alignedTaps, const double* __restrict window)
    {
        static_assert(headLength % 8 == 0, "the head is summed eight samples at a time");
        // Every set of taps starts on 32 bytes (HeadTaps).
        const double* __restrict taps = static_cast<const double*>(__builtin_assume_aligned(alignedTaps, 32));
        double sums[8] = {};
        for (int j = 0; j < headLength; j += 8)
            for (int k = 0; k < 8; ++k)
                sums[k] += taps[j + k] * window[j + k];
        return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    }

    // The playing taps and the spare.
    std::array<HeadTaps, 2> heads{};
    int playingHead = 0;
    // The last headLength input samples, twice over, so that the window is always contiguous.
    alignas(32) std::array<double, 2 * headLength> history{};
    int historyPosition = 0; // where the next input sample goes
    bool avx2 = AudioDev::FFT::hasAvx2AndFma;
    UniformConvolver<smallBlock> smallPart;
    UniformConvolver<middleBlock> middlePart;
    Convolver<P> tailPart;
    int partitionCount = 0;
    ResponseHandOver handOver;
    bool crossingScheduled = false; // a taken response that some part has yet to finish crossing to
    // The head's fade: samples until it starts, samples of it done, and its length (0: none).
    int headFadeAhead = 0, headFadeDone = 0, headFadeLength = 0;
    std::int64_t inputCount = 0;
    std::int64_t loadIndex = 0; // the index of the first input sample after the last load
    static constexpr std::int64_t noSound = std::numeric_limits<std::int64_t>::min() / 2;
    std::int64_t lastSoundIndex = noSound; // the last input sample since the last load that was not zero
};
} // namespace AudioDev::Convolution
