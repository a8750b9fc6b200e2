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

private:
    int position = 0;
    int current = 0;
    std::array<std::array<double, L>, 2> buffers{};
};

// Uniformly partitioned FFT convolution of one channel with an impulse response of any length: the output is the
// exact linear convolution at unity gain, delayed by P samples. process() allocates nothing and may run on the
// audio thread (every P-th call does the block work); loadIR() allocates and belongs on a background thread.
//
// The response is cut into partitions of P samples whose 2P-point spectra are computed once per load; each input
// block's spectrum goes into a frequency-domain delay line, and one block's output is the sum over partitions of
// (spectrum of the block i blocks ago) x (spectrum of partition i).
template <int P> class Convolver : public OverlapSave<2 * P>
{
public:
    static constexpr int partitionLength = P;
    static constexpr int fftLength = 2 * P;

    // One partition of the impulse response: its spectrum over all fftLength bins, carrying the factor 1/P.
    // Every record is transformed with the convolver's one transform, so the records hold no tables of their own.
    template <int Length> struct IRFFT
    {
        std::array<double, 2 * Length> re{};
        std::array<double, 2 * Length> im{};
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
        delayLineRe.resize((size_t)count * fftLength);
        delayLineIm.resize((size_t)count * fftLength);
        partitions.resize((size_t)count);
        // Only now do sizes and count agree again; an exception above leaves the old count, which still fits.
        partitionCount = count;

        delayLineIndex = 0;
        std::fill(delayLineRe.begin(), delayLineRe.end(), 0.0);
        std::fill(delayLineIm.begin(), delayLineIm.end(), 0.0);

        constexpr double partitionGain = 1.0 / (double)P;
        for (int p = 0; p < count; ++p)
        {
            auto& partition = partitions[(size_t)p];
            const int available = std::min(P, length - p * P);
            std::copy(ir + p * P, ir + p * P + available, partition.re.begin());
            std::fill(partition.re.begin() + available, partition.re.end(), 0.0);
            std::fill(partition.im.begin(), partition.im.end(), 0.0);

            transform.process(partition.re.data(), partition.im.data(), Transform::forward);
            for (int k = 0; k < fftLength; ++k)
            {
                partition.re[(size_t)k] *= partitionGain;
                partition.im[(size_t)k] *= partitionGain;
            }
        }
    }

    int getNumPartitions() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return partitionCount;
    }

protected:
    void doEffect(double* block) override
    {
        const std::lock_guard<std::mutex> guard(lock);

        double* const blockIm = workIm.data();
        std::fill(workIm.begin(), workIm.end(), 0.0);
        transform.process(block, blockIm, Transform::forward);
        storeInDelayLine(block, blockIm);

        accumulatePartitions(block, blockIm);
        delayLineIndex = (delayLineIndex == 0 ? partitionCount : delayLineIndex) - 1;

        // The inverse mirrors bins 1 ... P-1 into the upper half; with both factors at most P samples long in
        // 2P points there is no circular wrap. Result: 2P x (1/P) = 2 times the linear convolution.
        transform.process(block, blockIm, Transform::inverse);
    }

private:
    using Transform = AudioDev::FFT::FFTReal<fftLength, false>;
    static constexpr int usedBins = P + 1; // bins 0 ... P; the rest follows by symmetry

    void storeInDelayLine(const double* re, const double* im)
    {
        const size_t offset = (size_t)delayLineIndex * fftLength;
        std::copy(re, re + fftLength, delayLineRe.begin() + (std::ptrdiff_t)offset);
        std::copy(im, im + fftLength, delayLineIm.begin() + (std::ptrdiff_t)offset);
    }

    // Y[k] = sum over i of X_(block i ago)[k] * H_i[k], for bins 0 ... P, written over (re, im).
    void accumulatePartitions(double* re, double* im) const
    {
        std::fill(re, re + usedBins, 0.0);
        std::fill(im, im + usedBins, 0.0);

        for (int i = 0; i < partitionCount; ++i)
        {
            int slot = delayLineIndex + i;
            if (slot >= partitionCount)
                slot -= partitionCount;

            const double* xr = delayLineRe.data() + (size_t)slot * fftLength;
            const double* xi = delayLineIm.data() + (size_t)slot * fftLength;
            const double* hr = partitions[(size_t)i].re.data();
            const double* hi = partitions[(size_t)i].im.data();
            for (int k = 0; k < usedBins; ++k)
            {
                re[k] += xr[k] * hr[k] - xi[k] * hi[k];
                im[k] += xr[k] * hi[k] + hr[k] * xi[k];
            }
        }
    }

    int partitionCount = 0;
    int delayLineIndex = 0; // the slot that receives the next block spectrum
    std::vector<double> delayLineRe;
    std::vector<double> delayLineIm;
    std::vector<Partition> partitions;
    Transform transform;
    // Imaginary work array of the block transform, kept here so the audio thread needs no 32 KiB of stack.
    std::array<double, fftLength> workIm{};
    // Guards partitions and delay line. The owner serialises loads and processing with its own lock, so this is
    // never contended.
    mutable std::mutex lock;
};
} // namespace AudioDev::Convolution
