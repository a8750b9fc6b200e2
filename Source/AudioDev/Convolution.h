#pragma once

#include "FFT.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace AudioDev::Convolution
{
// Turns a per-sample stream into blocks of L/2 samples and overlap-adds the L-sample block results that the
// derived class computes in doEffect(). process() allocates nothing and may run on the audio thread.
//
// While a block is collected, the first half of the current buffer receives input and its second half still
// holds the second half of that buffer's previous result, which is read out and cleared sample by sample.
template <int L> class OverlapSave
{
    static_assert(L >= 2 && L % 2 == 0, "OverlapSave needs an even buffer length");

public:
    static constexpr int bufferLength = L;
    static constexpr int blockLength = L / 2;

    OverlapSave() = default;
    virtual ~OverlapSave() = default;

    // We shouldn't accidentally copy 64 KiB of block buffers (or a derived class's mutex).
    OverlapSave(const OverlapSave&) = delete;
    OverlapSave& operator=(const OverlapSave&) = delete;

    // Consumes one input sample and replaces it by one output sample, blockLength samples late. The block
    // results carry a factor 2 (see doEffect), which the 0.5 here takes back out.
    virtual void process(double& x)
    {
        const int other = 1 - current;
        const double y = 0.5 * (buffers[(size_t)other][(size_t)position] +
                                buffers[(size_t)current][(size_t)(position + blockLength)]);
        buffers[(size_t)current][(size_t)position] = x;
        buffers[(size_t)current][(size_t)(position + blockLength)] = 0.0;
        x = y;

        if (++position == blockLength)
        {
            position = 0;
            doEffect(buffers[(size_t)current].data());
            current = other;
        }
    }

protected:
    // On entry: blockLength input samples followed by blockLength zeros. On return: twice the L-sample result.
    virtual void doEffect(double* block) = 0;

    // Input samples of the block being collected that are already in (0 ... blockLength - 1).
    int collectedSamples() const { return position; }

private:
    int position = 0;
    int current = 0;
    std::array<std::array<double, L>, 2> buffers{};
};

// Uniformly partitioned FFT convolution of one channel with an impulse response of any length: the output is the
// exact linear convolution at unity gain, delayed by P samples. process() allocates nothing and may run on the
// audio thread; loadIR() allocates and belongs on a background thread.
//
// The response is cut into partitions of P samples whose 2P-point spectra are computed once per load; each input
// block's spectrum goes into a frequency-domain delay line, and one block's output is the sum over partitions of
// (spectrum of the block i blocks ago) x (spectrum of partition i).
//
// Partitions 1 ... n-1 only need spectra that are already stored, so their sum for the next block is built a
// slice at a time while that block is being collected, spread evenly over its P samples. The call that completes
// a block then only transforms it, adds partition 0 and transforms back. Spectra are kept for bins 0 ... P only;
// the rest follows by symmetry.
template <int P> class Convolver : public OverlapSave<2 * P>
{
    using Base = OverlapSave<2 * P>;

public:
    static constexpr int partitionLength = P;
    static constexpr int fftLength = 2 * P;
    static constexpr int usedBins = P + 1; // bins 0 ... P
    // Doubles per stored spectrum: usedBins rounded up to a multiple of four, so that every slot of the delay line
    // starts a multiple of 32 bytes after the first.
    static constexpr int binStride = (usedBins + 3) / 4 * 4;

    // One partition of the impulse response: its spectrum over bins 0 ... P, carrying the factor 1/P.
    // Every record is transformed with the convolver's one transform, so the records hold no tables of their own.
    template <int Length> struct IRFFT
    {
        std::array<double, binStride> re{};
        std::array<double, binStride> im{};
    };
    using Partition = IRFFT<P>;

    // Starts with a unit impulse, so until a real response arrives the input passes through at unity gain,
    // delayed by P samples.
    Convolver()
    {
        std::vector<double> unitImpulse((size_t)P, 0.0);
        unitImpulse[0] = 1.0;
        loadIR(unitImpulse.data(), P);
    }

    // Replaces the impulse response by the `length` samples at `ir`; a length of 0 (or less) changes nothing.
    // The delay line is cleared, so input from before the call stops contributing beyond the block results already
    // computed. Allocates when the partition count grows; on allocation failure it throws and keeps the previous
    // response.
    void loadIR(const double* ir, int length)
    {
        if (length <= 0 || ir == nullptr)
            return;

        const std::lock_guard<std::mutex> guard(lock);

        const int count = (length + P - 1) / P;
        delayLineRe.resize((size_t)count * binStride);
        delayLineIm.resize((size_t)count * binStride);
        partitions.resize((size_t)count);
        // Only now do sizes and count agree again; an exception above leaves the old count, which still fits.
        partitionCount = count;

        delayLineIndex = 0;
        std::fill(delayLineRe.begin(), delayLineRe.end(), 0.0);
        std::fill(delayLineIm.begin(), delayLineIm.end(), 0.0);
        // With the delay line empty, the partitions after the first add nothing to the next block.
        accumulatedRe.fill(0.0);
        accumulatedIm.fill(0.0);
        nextPartition = count;

        constexpr double partitionGain = 1.0 / (double)P;
        for (int p = 0; p < count; ++p)
        {
            const int available = std::min(P, length - p * P);
            std::copy(ir + p * P, ir + p * P + available, transformRe.begin());
            std::fill(transformRe.begin() + available, transformRe.end(), 0.0);

            transform.process(transformRe.data(), transformIm.data(), Transform::forward);
            auto& partition = partitions[(size_t)p];
            for (int k = 0; k < usedBins; ++k)
            {
                partition.re[(size_t)k] = transformRe[(size_t)k] * partitionGain;
                partition.im[(size_t)k] = transformIm[(size_t)k] * partitionGain;
            }
        }
    }

    int getNumPartitions() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return partitionCount;
    }

    // Before the sample goes in, the slice of partitions due by now is added to the next block's sum; all of them
    // are in by the call that completes the block.
    void process(double& x) override
    {
        accumulateDuePartitions(this->collectedSamples() + 1);
        Base::process(x);
    }

protected:
    void doEffect(double* block) override
    {
        const std::lock_guard<std::mutex> guard(lock);

        double* const blockIm = transformIm.data();
        std::fill(transformIm.begin(), transformIm.end(), 0.0);
        transform.process(block, blockIm, Transform::forward);
        storeInDelayLine(block, blockIm);

        // Y = (partitions 1 ... n-1, already summed) + X H_0, over bins 0 ... P.
        addPartitions(nextPartition, partitionCount);
        const double* hr = partitions[0].re.data();
        const double* hi = partitions[0].im.data();
        for (int k = 0; k < usedBins; ++k)
        {
            const double xr = block[k], xi = blockIm[k];
            block[k] = accumulatedRe[(size_t)k] + (xr * hr[k] - xi * hi[k]);
            blockIm[k] = accumulatedIm[(size_t)k] + (xr * hi[k] + hr[k] * xi);
        }
        accumulatedRe.fill(0.0);
        accumulatedIm.fill(0.0);
        nextPartition = 1;
        delayLineIndex = (delayLineIndex == 0 ? partitionCount : delayLineIndex) - 1;

        // The inverse mirrors bins 1 ... P-1 into the upper half; with both factors at most P samples long in
        // 2P points there is no circular wrap. Result: 2P x (1/P) = 2 times the linear convolution.
        transform.process(block, blockIm, Transform::inverse);
    }

private:
    using Transform = AudioDev::FFT::FFTReal<fftLength, false>;

    void storeInDelayLine(const double* re, const double* im)
    {
        const auto offset = (std::ptrdiff_t)delayLineIndex * binStride;
        std::copy(re, re + usedBins, delayLineRe.begin() + offset);
        std::copy(im, im + usedBins, delayLineIm.begin() + offset);
    }

    // With `collected` samples of the block in, partitions 1 ... 1 + collected (n-1) / P should be summed.
    void accumulateDuePartitions(int collected)
    {
        const int due = 1 + (int)((long long)collected * (partitionCount - 1) / P);
        if (due <= nextPartition)
            return;
        const std::lock_guard<std::mutex> guard(lock);
        addPartitions(nextPartition, due);
    }

    // Adds X_(block i ago) H_i for partitions first ... end-1 to the sum for the next block. The block i ago is in
    // slot (delay-line index + i) mod n: the index is the slot that the next block will take.
    void addPartitions(int first, int end)
    {
        double* __restrict yr = accumulatedRe.data();
        double* __restrict yi = accumulatedIm.data();
        for (int i = first; i < end; ++i)
        {
            int slot = delayLineIndex + i;
            if (slot >= partitionCount)
                slot -= partitionCount;

            const double* __restrict xr = delayLineRe.data() + (size_t)slot * binStride;
            const double* __restrict xi = delayLineIm.data() + (size_t)slot * binStride;
            const double* __restrict hr = partitions[(size_t)i].re.data();
            const double* __restrict hi = partitions[(size_t)i].im.data();
            for (int k = 0; k < usedBins; ++k)
            {
                yr[k] += xr[k] * hr[k] - xi[k] * hi[k];
                yi[k] += xr[k] * hi[k] + hr[k] * xi[k];
            }
        }
        if (end > nextPartition)
            nextPartition = end;
    }

    int partitionCount = 0;
    int delayLineIndex = 0; // the slot that receives the next block spectrum
    int nextPartition = 1;  // the first partition not yet in the sum for the next block
    std::vector<double> delayLineRe;
    std::vector<double> delayLineIm;
    std::vector<Partition> partitions;
    Transform transform;
    // The sum of partitions 1 ... n-1 for the next block, bins 0 ... P.
    std::array<double, binStride> accumulatedRe{};
    std::array<double, binStride> accumulatedIm{};
    // Work arrays of the transforms (the block's imaginary part, a partition being loaded), kept here so the
    // audio thread needs no 32 KiB of stack.
    std::array<double, fftLength> transformRe{};
    std::array<double, fftLength> transformIm{};
    // Guards partitions, delay line and sum. The owner serialises loads and processing with its own lock, so this
    // is never contended.
    mutable std::mutex lock;
};
} // namespace AudioDev::Convolution
