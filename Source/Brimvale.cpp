#include "Brimvale.h"

#include <cmath>

//==============================================================================
void SpectrumAnalyser::prepare(double fs)
{
    sampleRate.store(fs, std::memory_order_relaxed);
    smoothingRate = fs / kSize;
    analyserCoefficient = AudioDev::Smoothing::onePoleCoefficient(smoothingTimeMs, smoothingRate, logEpsilon);
}

void SpectrumAnalyser::push(double value)
{
    samples[size_t(index)] = value;
    if (++index < kSize)
        return;
    index = 0;

    fft.process(samples.data(), imag.data(), 0);
    for (size_t k = 0; k < size_t(kSize); ++k)
    {
        const double magnitude = std::sqrt(samples[k] * samples[k] + imag[k] * imag[k]);
        samples[k] = imag[k] = 0.0;
        smoothed[k] += (magnitude - smoothed[k]) * analyserCoefficient;
    }
    for (size_t k = 0; k < size_t(kSize); ++k)
        published[k].store(smoothed[k], std::memory_order_relaxed);
}

float SpectrumAnalyser::magnitudeInDecibel(int bin) const
{
    // The view asks for bins it computed from the rate; a bin outside the table is read at the nearest end
    // rather than outside the array.
    const double value = published[size_t(juce::jlimit(0, kSize - 1, bin))].load(std::memory_order_relaxed);
    if (value < floorLinear)
        return float(floorDb);
    return float(20.0 * std::log10(std::abs(value)));
}

//==============================================================================
Brimvale::Brimvale()
{
    hpf.type = AudioDev::FilterIIR::BiquadRBJ::highPass;
    hpf.frequency = 20.0;
    hpf.updateCoefficients();
    lpf.type = AudioDev::FilterIIR::BiquadRBJ::lowPass;
    lpf.frequency = 20000.0;
    lpf.updateCoefficients();

    shimmerDownL.pitchRatio = 0.5;
    shimmerDownR.pitchRatio = 0.5;
    shimmerUpL.pitchRatio = 2.0;
    shimmerUpR.pitchRatio = 2.0;
    // Each up shifter is fed the same samples as the down shifter of its channel, right after it (shimmer()).
    shimmerUpL.shareAnalysisOf(&shimmerDownL);
    shimmerUpR.shareAnalysisOf(&shimmerDownR);
}

// The generator, declared before every other module, is destroyed last: its destructor stops the worker.
Brimvale::~Brimvale() = default;

int Brimvale::getFFTSize(int)
{
    return SpectrumAnalyser::kSize;
}

int Brimvale::getSamplerate(int channel)
{
    return int(analyserFor(channel).sampleRate.load(std::memory_order_relaxed));
}

float Brimvale::getMagnitudeInDecibel(int bin, int channel)
{
    return analyserFor(channel).magnitudeInDecibel(bin);
}

void Brimvale::prepare(double fs)
{
    for (auto* smoother : {&mixSmoother, &preDelaySmoother, &widthSmoother, &hpfSmoother, &lpfSmoother})
        smoother->init(fs);

    reverbRoom.init(fs);

    preDelayL.init(fs);
    preDelayR.init(fs);

    for (auto* biquad : {&hpf, &lpf})
    {
        biquad->sampleRate = fs;
        biquad->left.reset();
        biquad->right.reset();
        biquad->updateCoefficients();
    }

    for (auto* smoother : {&inputGainSmoother, &outputGainSmootherWet, &outputGainSmootherDry})
        smoother->init(fs);

    for (auto* shifter : {&shimmerDownL, &shimmerDownR, &shimmerUpL, &shimmerUpR})
        shifter->init(fs);

    wow.init(fs);
    flutter.init(fs);
    ducker.init(fs);

    dryAnalyser.prepare(fs);
    wetAnalyser.prepare(fs);
}

void Brimvale::setOutput(double dB)
{
    outputGainTargetWet = outputGainTargetDry = std::pow(10.0, dB / 20.0);
}

void Brimvale::setDetuneSpeed(double speed)
{
    wow.setSpeed(speed);
    flutter.setSpeed(speed);
}

void Brimvale::setTail(double ms)
{
    reverbRoom.setTail(ms);
}

void Brimvale::setReverbNoiseSeedValue(int seed)
{
    reverbRoom.setSeed(seed);
}

void Brimvale::setCurve(int curve)
{
    reverbRoom.setCurve(curve);
}

void Brimvale::setNoiseTypeChoice(int choice)
{
    reverbRoom.setType(choice);
}

void Brimvale::setSplit(bool split)
{
    reverbRoom.setSplit(split);
}

void Brimvale::setFlip(bool flip)
{
    reverbRoom.setFlip(flip);
}

//==============================================================================
void Brimvale::shimmer(double preL, double preR, double& wetL, double& wetR)
{
    double downL = preL, downR = preR, upL = preL, upR = preR;
    shimmerDownL.process(downL);
    shimmerDownR.process(downR);
    shimmerUpL.process(upL);
    shimmerUpR.process(upR);

    wetL = wetL * sourceAmount + downL * shimmerLow * shimmerAmount + upL * shimmerHigh * shimmerAmount;
    wetR = wetR * sourceAmount + downR * shimmerLow * shimmerAmount + upR * shimmerHigh * shimmerAmount;
}

void Brimvale::convolve(double& wetL, double& wetR, bool waitForReverb)
{
    auto& lock = reverbRoom.irLock;
    // Offline the block has already waited for the regeneration, so nothing holds the lock for long; in real
    // time a busy lock means the worker is loading a new response and the reverb is silent meanwhile.
    if (waitForReverb)
        lock.enter();
    else if (!lock.tryEnter())
    {
        wetL = wetR = 0.0;
        return;
    }
    reverbRoom.convolverLeft.process(wetL);
    reverbRoom.convolverRight.process(wetR);
    lock.exit();
}

void Brimvale::filter(StereoBiquad& biquad, Smoother& smoother, double target, double& wetL, double& wetR)
{
    // Coefficients are only recomputed while the cutoff glides; the sample that snaps onto the target keeps
    // the previous set, which is already within rounding of it.
    if (smoother.step(target))
    {
        biquad.frequency = smoother.current;
        biquad.updateCoefficients();
    }
    biquad.process(wetL, wetR);
}

void Brimvale::processBypassed(juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || numChannels < 1 || buffer.getNumChannels() < 1)
        return;

    const bool stereo = numChannels >= 2 && buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer(0);
    float* right = stereo ? buffer.getWritePointer(1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        double l = std::isfinite(left[i]) ? double(left[i]) : 0.0;
        double r = stereo ? (std::isfinite(right[i]) ? double(right[i]) : 0.0) : l;
        bypassAlign.process(l, r);
        left[i] = float(l);
        if (stereo)
            right[i] = float(r);
    }
}

void Brimvale::processBlock(juce::AudioBuffer<float>& buffer, int numChannels, bool nonRealtime)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || numChannels < 1 || buffer.getNumChannels() < 1)
        return;

    // Offline, a pending or running regeneration is waited for instead of muting the reverb. If the worker
    // cannot finish in time the block falls back to the real-time behaviour rather than hang the render.
    const bool waitForReverb = nonRealtime && reverbRoom.waitUntilIdle(kOfflineRegenerationTimeoutMs);

    const bool stereo = numChannels >= 2 && buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer(0);
    float* right = stereo ? buffer.getWritePointer(1) : nullptr;

    // The stage switches only change between blocks, in the parameter mapping.
    const bool shimmerActive = shimmerOn && !shimmerZero;
    const bool detuneActive = detuneOn && !detuneZero;
    const bool duckerActive = duckerOn && !duckerZero;

    for (int i = 0; i < numSamples; ++i)
    {
        // A NaN or infinite sample from the host would stay in the filters, delay lines and convolvers for
        // good (NaN or silence from then on); it reads as silence instead.
        double inL = std::isfinite(left[i]) ? double(left[i]) : 0.0;
        double inR = stereo ? (std::isfinite(right[i]) ? double(right[i]) : 0.0) : inL;

        double bypassL = inL, bypassR = inR;
        bypassAlign.process(bypassL, bypassR);

        const double inputGain = inputGainSmoother.next(inputGainTarget);
        inL *= inputGain;
        inR *= inputGain;

        double dryL = inL, dryR = inR;
        dryAlign.process(dryL, dryR);

        const double preDelayMs = preDelaySmoother.next(preDelayTarget);
        preDelayL.setDelay(preDelayMs);
        preDelayR.setDelay(preDelayMs);
        double preL = inL, preR = inR;
        preDelayL.process(preL);
        preDelayR.process(preR);

        double wetL = preL, wetR = preR;
        wetAlign.process(wetL, wetR);

        if (shimmerActive)
            shimmer(preL, preR, wetL, wetR);

        convolve(wetL, wetR, waitForReverb);

        if (detuneActive)
        {
            wow.process(wetL, wetR);
            flutter.process(wetL, wetR);
        }

        filter(hpf, hpfSmoother, hpfTarget, wetL, wetR);
        filter(lpf, lpfSmoother, lpfTarget, wetL, wetR);

        const double width = widthSmoother.next(widthTarget);
        const double mid = (wetL + wetR) * 0.5;
        wetL = (1.0 - width) * mid + width * wetL;
        wetR = (1.0 - width) * mid + width * wetR;

        if (duckerActive)
            ducker.process((dryL + dryR) * 0.5, wetL, wetR);

        const double mix = mixSmoother.next(mixTarget);
        const double gainWet = outputGainSmootherWet.next(outputGainTargetWet);
        const double gainDry = outputGainSmootherDry.next(outputGainTargetDry);
        const double wetOutL = gainWet * (mix * wetL);
        const double wetOutR = gainWet * (mix * wetR);
        const double dryOutL = gainDry * ((1.0 - mix) * dryL);
        const double dryOutR = gainDry * ((1.0 - mix) * dryR);

        wetAnalyser.push((wetOutL + wetOutR) * 0.5);
        dryAnalyser.push((dryOutL + dryOutR) * 0.5);

        left[i] = float(dryOutL + wetOutL);
        if (stereo)
            right[i] = float(dryOutR + wetOutR);
    }
}
