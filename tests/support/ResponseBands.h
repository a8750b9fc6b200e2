// What a reverb response does to pink noise, per octave band: the wet level a listener would measure on pink noise
// of the same density in Hz at every rate, relative to the pink noise's own level in that band. Computed from the
// response's exact spectrum (a zero-padded transform of the whole response) weighted by the pink noise's 1/f
// density, which is the expected value of that measurement without the input's own randomness. A band reaching
// past the Nyquist frequency (8 kHz at 22.05 kHz) is measured, for both, as far as it goes.
#pragma once

#include "AudioDev/Resampling.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace ResponseBands
{
// Octave band centres from 62.5 Hz (the "63 Hz" band) to 8 kHz.
inline std::vector<double> octaveCentres()
{
    std::vector<double> centres;
    for (double centre = 62.5; centre <= 8000.0; centre *= 2.0)
        centres.push_back(centre);
    return centres;
}

// Wet power per band (both channels summed) over the pink noise's power in the band, linear, for the stereo
// response (left, right) at sampleRate. Bands are fc/sqrt(2) to fc*sqrt(2), cut at Nyquist.
inline std::vector<double> pinkBandGains(const std::vector<double>& left, const std::vector<double>& right,
                                         double sampleRate, const std::vector<double>& centres)
{
    // The response is silent past its tail; the transform need only cover what is not.
    size_t used = std::min(left.size(), right.size());
    while (used > 0 && left[used - 1] == 0.0 && right[used - 1] == 0.0)
        --used;
    size_t n = 1;
    while (n < std::max<size_t>(used, 2))
        n *= 2;

    // Both channels in one transform: left as the real part, right as the imaginary part.
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < used; ++i)
        spectrum[i] = {left[i], right[i]};
    AudioDev::Resampling::ComplexTransform(n).forward(spectrum);

    std::vector<double> powers(centres.size(), 0.0), pink(centres.size(), 0.0);
    const double binWidth = sampleRate / (double)n;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const auto a = spectrum[k], b = std::conj(spectrum[n - k]);
        const double power = std::norm((a + b) * 0.5) + std::norm((a - b) * 0.5);
        const double frequency = (double)k * binWidth;
        for (size_t band = 0; band < centres.size(); ++band)
            if (frequency >= centres[band] / std::sqrt(2.0) && frequency < centres[band] * std::sqrt(2.0))
            {
                powers[band] += power / frequency;
                pink[band] += 1.0 / frequency;
            }
    }
    for (size_t band = 0; band < centres.size(); ++band)
        powers[band] /= pink[band];
    return powers;
}
} // namespace ResponseBands
