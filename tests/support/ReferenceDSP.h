// Straightforward versions of the reverb core and the pitch shifter, written for clarity and kept only as references
// for the tests: a plain radix-2 transform with table look-ups, a convolver that does all of a block's work on the
// sample that completes it over full 2P-bin spectra, and a pitch shifter that analyses every frame itself. The
// production classes restructure this work for the audio thread and must give the same output within rounding.
#pragma once

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace ReferenceDSP
{
constexpr double twoPi = 6.283185307179586;

// Radix-2 decimation-in-time complex DFT of M points, forward and unscaled.
template <int M> struct ComplexTransform
{
    std::array<double, M / 2> cosine{}, sine{};
    std::array<int, M> reversed{};
    int bits = 0;

    ComplexTransform()
    {
        while ((1 << bits) < M)
            ++bits;
        for (int k = 0; k < M / 2; ++k)
        {
            cosine[size_t(k)] = std::cos(k * twoPi / M);
            sine[size_t(k)] = std::sin(k * twoPi / M);
        }
        for (int i = 0; i < M; ++i)
            for (int b = 0; b < bits; ++b)
                reversed[size_t(i)] |= ((i >> b) & 1) << (bits - 1 - b);
    }

    void process(double* re, double* im) const
    {
        for (int i = 0; i < M; ++i)
            if (i < reversed[size_t(i)])
            {
                std::swap(re[i], re[reversed[size_t(i)]]);
                std::swap(im[i], im[reversed[size_t(i)]]);
            }
        for (int span = 2; span <= M; span *= 2)
        {
            const int half = span / 2, stride = M / span;
            for (int g = 0; g < M; g += span)
                for (int j = 0; j < half; ++j)
                {
                    const double c = cosine[size_t(j * stride)], s = sine[size_t(j * stride)];
                    const int a = g + j, b = a + half;
                    const double tr = re[b] * c + im[b] * s, ti = im[b] * c - re[b] * s;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
        }
    }
};

// Real DFT of N points on a complex one of N/2 plus a combining stage; the inverse folds a completed spectrum
// into one real sequence and runs the forward transform on it (Hartley's trick), so bins 0 and N/2 count with
// the sum of their real and imaginary parts.
template <int N, bool scaled> struct RealTransform
{
    static constexpr int M = N / 2;
    ComplexTransform<M> half;
    std::array<double, M> cosine{}, sine{};

    RealTransform()
    {
        for (int k = 0; k < M; ++k)
        {
            cosine[size_t(k)] = std::cos(k * twoPi / N);
            sine[size_t(k)] = std::sin(k * twoPi / N);
        }
    }

    void process(double* re, double* im, int direction) const
    {
        const bool inverse = direction == 1;
        if (inverse)
        {
            for (int k = 1; k < M; ++k)
            {
                re[N - k] = re[k];
                im[N - k] = -im[k];
            }
            for (int n = 0; n < N; ++n)
                re[n] += im[n];
        }
        for (int m = 0; m < M; ++m)
        {
            re[m] = re[2 * m];
            im[m] = re[2 * m + 1];
        }
        half.process(re, im);
        for (int k = 1; k < M / 2; ++k)
        {
            const double zr = re[k], zi = im[k], mr = re[M - k], mi = im[M - k];
            const double er = (zr + mr) / 2, ei = (zi - mi) / 2, odr = (zi + mi) / 2, odi = -(zr - mr) / 2;
            re[k] = er;
            im[k] = ei;
            re[M - k] = er;
            im[M - k] = -ei;
            re[M + k] = odr;
            im[M + k] = odi;
            re[N - k] = odr;
            im[N - k] = -odi;
        }
        for (int k : {0, M / 2})
        {
            re[M + k] = im[k];
            im[M + k] = 0.0;
            im[k] = 0.0;
        }
        for (int k = 0; k < M; ++k)
        {
            const double c = cosine[size_t(k)], s = sine[size_t(k)];
            const double tr = re[M + k] * c + im[M + k] * s, ti = im[M + k] * c - re[M + k] * s;
            const double er = re[k], ei = im[k];
            re[k] = er + tr;
            im[k] = ei + ti;
            re[M + k] = er - tr;
            im[M + k] = ei - ti;
        }
        for (int n = 0; n < N; ++n)
        {
            if (inverse)
            {
                re[n] = scaled ? (re[n] + im[n]) * 0.5 : re[n] + im[n];
                im[n] = 0.0;
            }
            else if (scaled)
            {
                re[n] *= 2.0 / N;
                im[n] *= 2.0 / N;
            }
        }
    }
};

// Uniformly partitioned convolution with partitions of P samples, all of a block's work in the call that
// completes it: the output is the linear convolution delayed by P samples.
template <int P> struct Convolver
{
    static constexpr int L = 2 * P;
    int position = 0, current = 0, count = 0, index = 0;
    std::array<std::vector<double>, 2> buffers{std::vector<double>(L), std::vector<double>(L)};
    std::vector<double> lineRe, lineIm, partRe, partIm, work = std::vector<double>(L);
    RealTransform<L, false> transform;

    void loadIR(const double* ir, int length)
    {
        count = (length + P - 1) / P;
        index = 0;
        lineRe.assign(size_t(count * L), 0.0);
        lineIm.assign(size_t(count * L), 0.0);
        partRe.assign(size_t(count * L), 0.0);
        partIm.assign(size_t(count * L), 0.0);
        for (int p = 0; p < count; ++p)
        {
            double* re = &partRe[size_t(p * L)];
            for (int m = 0; m < P && p * P + m < length; ++m)
                re[m] = ir[p * P + m];
            transform.process(re, &partIm[size_t(p * L)], 0);
            for (int k = 0; k < L; ++k)
            {
                re[k] *= 1.0 / P;
                partIm[size_t(p * L + k)] *= 1.0 / P;
            }
        }
    }

    void process(double& x)
    {
        auto& mine = buffers[size_t(current)];
        const double y = 0.5 * (buffers[size_t(1 - current)][size_t(position)] + mine[size_t(position + P)]);
        mine[size_t(position)] = x;
        mine[size_t(position + P)] = 0.0;
        x = y;
        if (++position < P)
            return;
        position = 0;
        double* block = mine.data();
        std::fill(work.begin(), work.end(), 0.0);
        transform.process(block, work.data(), 0);
        std::copy(block, block + L, lineRe.begin() + index * L);
        std::copy(work.begin(), work.end(), lineIm.begin() + index * L);
        std::fill(block, block + P + 1, 0.0);
        std::fill(work.begin(), work.begin() + P + 1, 0.0);
        for (int i = 0; i < count; ++i)
        {
            const int slot = (index + i) % count;
            for (int k = 0; k <= P; ++k)
            {
                const double xr = lineRe[size_t(slot * L + k)], xi = lineIm[size_t(slot * L + k)];
                const double hr = partRe[size_t(i * L + k)], hi = partIm[size_t(i * L + k)];
                block[k] += xr * hr - xi * hi;
                work[size_t(k)] += xr * hi + hr * xi;
            }
        }
        index = (index == 0 ? count : index) - 1;
        transform.process(block, work.data(), 1);
        current = 1 - current;
    }
};

// Phase-vocoder pitch shifter with frames of F samples overlapped four times (hop F/4), square-root Hann windows,
// each frame analysed on its own.
template <int F> struct PitchShifter
{
    static constexpr int hop = F / 4, bins = F / 2 + 1;
    const double pi = 3.14159265359, expectedStep = 2.0 * 3.14159265359 / 4;
    double pitchRatio = 1.0, binFrequency = 44100.0 / F;
    int position = 0;
    std::array<std::array<double, F>, 4> frames{};
    std::array<double, F> imag{}, window{};
    std::array<double, bins> lastPhase{}, sumPhase{}, magnitude{}, frequency{}, outMagnitude{}, outFrequency{};
    RealTransform<F, true> transform;

    PitchShifter()
    {
        for (int n = 0; n < F; ++n)
            window[size_t(n)] = std::sqrt(0.5 * (1.0 - std::cos(twoPi * n / (F - 1))));
    }

    void process(double& x)
    {
        if (position % hop == 0)
            processFrame(frames[size_t(position / hop)].data());
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            double& slot = frames[size_t(k)][size_t((position - hop * k + F) % F)];
            sum += slot;
            slot = x;
        }
        x = sum * 0.25;
        position = (position + 1) % F;
    }

    void processFrame(double* re)
    {
        double* im = imag.data();
        for (int n = 0; n < F; ++n)
            re[n] *= window[size_t(n)];
        transform.process(re, im, 0);
        for (int k = 0; k < bins; ++k)
        {
            const auto i = size_t(k);
            const double phase = std::atan2(im[k], re[k]);
            double d = phase - lastPhase[i] - k * expectedStep;
            lastPhase[i] = phase;
            double q = std::trunc(d / pi);
            if (std::fmod(q, 2.0) != 0.0)
                q += q >= 0.0 ? 1.0 : -1.0;
            d = (d - pi * q) * 4 / (2.0 * pi);
            magnitude[i] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
            frequency[i] = k * binFrequency + d * binFrequency;
        }
        outMagnitude.fill(0.0);
        outFrequency.fill(0.0);
        for (int k = 0; k < bins; ++k)
        {
            const double target = k * pitchRatio;
            if (target >= 0.0 && target < bins)
            {
                outMagnitude[size_t(target)] += magnitude[size_t(k)];
                outFrequency[size_t(target)] = frequency[size_t(k)] * pitchRatio;
            }
        }
        for (int k = 0; k < bins; ++k)
        {
            const auto i = size_t(k);
            sumPhase[i] += 2.0 * pi * ((outFrequency[i] - k * binFrequency) / binFrequency) / 4 + k * expectedStep;
            if (!std::isfinite(sumPhase[i]))
                sumPhase[i] = 0.0;
            re[k] = outMagnitude[i] * std::cos(sumPhase[i]);
            im[k] = outMagnitude[i] * std::sin(sumPhase[i]);
        }
        transform.process(re, im, 1);
        for (int n = 0; n < F; ++n)
            re[n] *= window[size_t(n)] * 2.0;
    }
};
} // namespace ReferenceDSP
