#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace AudioDev::Delay
{
// Fractional delay line of up to MaxMs milliseconds with linear interpolation and optional feedback.
// init allocates the buffer (preparation only); setDelay and process run on the audio thread without allocating.
template <int MaxMs> class Delay
{
public:
    static_assert(MaxMs > 0, "a delay line needs room for at least one millisecond");

    Delay() = default;
    virtual ~Delay() = default;

    // Discards the delayed audio and sizes the buffer for fs.
    virtual void init(double fs)
    {
        writeIndex = readIndex = 0;
        sampleRate = fs;
        length = std::max(1, int(fs * kMaxSeconds));
        buffer.reset();
        buffer = std::make_unique<double[]>(size_t(length)); // value-initialised: zeroed
        setDelay(delayMs);
    }

    // Moves the read position; cheap enough to call every sample. The delay is kept inside what the buffer
    // holds (0 to length - 1 samples) so that no setting, however wild, reads outside it.
    void setDelay(double ms)
    {
        delayMs = ms;
        const double delaySamples = clampedDelaySamples(ms);
        const int wholeSamples = int(delaySamples);
        readIndex = writeIndex - wholeSamples;
        if (readIndex < 0)
            readIndex += length;
        fraction = delaySamples - wholeSamples;
    }

    virtual void process(double& x)
    {
        // Below one sample of delay the newest sample is the input itself, which is not written yet.
        const double newer = readIndex == writeIndex ? x : buffer[size_t(readIndex)];
        const double older = buffer[size_t(readIndex == 0 ? length - 1 : readIndex - 1)];
        const double out = (1.0 - fraction) * newer + fraction * older;
        buffer[size_t(writeIndex)] = feedback * out + x;
        x = out;
        if (++readIndex >= length)
            readIndex = 0;
        if (++writeIndex >= length)
            writeIndex = 0;
    }

    // How many of the latest inputs an output at a delay of `ms` is made of: the delay in whole samples, plus the
    // older neighbour the interpolation reads.
    int lookBack(double ms) const { return int(clampedDelaySamples(ms)) + 2; }

    // The same as `count` calls of process() with zero input, for a line whose output stays zero meanwhile (the
    // last lookBack() inputs were zero) and that has no feedback: zeros go in, the read and write positions move on.
    void skipSilence(int count)
    {
        if (length == 0)
            return;
        for (int left = std::min(count, length); left > 0;)
        {
            const int run = std::min(left, length - writeIndex);
            std::fill_n(buffer.get() + writeIndex, run, 0.0);
            writeIndex = (writeIndex + run) % length;
            left -= run;
        }
        writeIndex = (writeIndex + std::max(0, count - length)) % length;
        readIndex = (readIndex + count % length) % length;
    }

    std::unique_ptr<double[]> buffer;
    int length = 0;
    int writeIndex = 0;
    int readIndex = 0;
    double sampleRate = 44100.0;
    double delayMs = 0.0;
    double fraction = 0.0;
    double feedback = 0.0;

private:
    double clampedDelaySamples(double ms) const
    {
        double delaySamples = ms * 0.001 * sampleRate;
        if (!(delaySamples > 0.0)) // negative or NaN
            delaySamples = 0.0;
        return std::min(delaySamples, double(std::max(0, length - 1)));
    }

    // Written as one constant (1.1 for 1100 ms) so the buffer length is int(fs * 1.1), as the engine expects.
    static constexpr double kMaxSeconds = MaxMs / 1000.0;
};

// Fixed delay of exactly N samples on a stereo pair, used to line paths up.
// Audio thread; the buffers are members, so nothing allocates after construction.
template <int N> class DelayInSamplesStaticStereo
{
public:
    static_assert(N > 0, "a fixed delay needs at least one sample");

    virtual ~DelayInSamplesStaticStereo() = default;

    // Hands back the pair given N calls earlier.
    virtual void process(double& l, double& r)
    {
        std::swap(l, bufferL[size_t(index)]);
        std::swap(r, bufferR[size_t(index)]);
        if (++index >= N)
            index = 0;
    }

    std::array<double, N> bufferL{};
    std::array<double, N> bufferR{};
    int index = 0;
};
} // namespace AudioDev::Delay
