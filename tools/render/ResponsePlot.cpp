/*
 * Measures a stereo impulse response and draws the figures as one image. analyseResponse picks the
 * octave bands that the sample rate can hold and analyses each channel alike: energy summed
 * backwards gives the decay curve, the short-window energies and the line fit for T60, and a
 * transform gives the band energies. drawResponsePlot works from that result alone and never sees
 * the samples. Colours, channel names and band names are looked up by position, so the order of
 * channels and bands must stay the same in both halves.
 */
#include "ResponsePlot.h"

#include "AudioDev/FFT.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

namespace Render
{
namespace
{
constexpr double kFitUpperDb = -5.0;
constexpr double kFitLowerDb = -35.0;
constexpr double kFloorDb = -200.0; // stands for no energy at all
constexpr double kDecayRangeDb = 100.0;
constexpr double kFitLineSpanDb = 60.0;
constexpr double kBandRangeDb = 60.0;
constexpr int kWidth = 1200;
constexpr int kHeight = 900;
const juce::Colour kChannelColours[] = {juce::Colour(0xFF1F6FB4), juce::Colour(0xFFD9480F)};
const char* const kChannelNames[] = {"Left", "Right"};
// Nominal names of the octave bands centred on 1 kHz times 2^-5 ... 2^4.
const char* const kBandNames[] = {"31.5", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};
// The octave of the first entry in kBandNames; the two have to change together.
constexpr int kLowestBandOctave = -5;

double toDb(double ratio)
{
    // The ratio is one of energies, hence 10 and not 20: 0.001 gives -30 dB. The comparison also
    // sends NaN to the floor, which is what 0/0 from a silent channel yields.
    return ratio > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(ratio)) : kFloorDb;
}

// Energy in each octave band: the response cut into segments of one transform's length, each segment's bins
// adding their energy (Parseval: a segment's bins hold as much energy as its samples, so the sum over the segments
// is the whole response's).
std::vector<double> bandEnergiesDb(const float* samples, int length, double rate, const std::vector<double>& centres)
{
    using Transform = AudioDev::FFT::FFTReal<65536, false>;
    constexpr int size = Transform::size;
    const Transform fft;
    std::vector<double> segment(size), re(size / 2 + 1), im(size / 2 + 1);
    std::vector<double> energies(centres.size(), 0.0);
    for (int start = 0; start < length; start += size)
    {
        // 100000 samples make segments of 65536 and 34464. After a short last copy the vector
        // still holds older samples behind it, so the transform is told the count.
        const int count = std::min(size, length - start);
        std::copy(samples + start, samples + start + count, segment.begin());
        fft.forwardBins(segment.data(), count, re.data(), im.data());
        for (int bin = 0; bin <= size / 2; ++bin)
        {
            const double frequency = bin * rate / size;
            // The negative frequencies mirror the positive ones, except at 0 and at the Nyquist frequency.
            const double energy = (bin == 0 || bin == size / 2 ? 1.0 : 2.0) *
                                  (re[size_t(bin)] * re[size_t(bin)] + im[size_t(bin)] * im[size_t(bin)]) / size;
            // The lower edge belongs to a band and the upper one does not, so neighbours do not
            // share a bin: 1 kHz takes in about 707 to 1414 Hz. Bins outside these bands are
            // dropped, so the bands need not add up to the whole energy.
            for (size_t band = 0; band < centres.size(); ++band)
                if (frequency >= centres[band] / juce::MathConstants<double>::sqrt2 &&
                    frequency < centres[band] * juce::MathConstants<double>::sqrt2)
                    energies[band] += energy;
        }
    }
    // These stay relative to an energy of 1, not to the loudest band, so left and right can be
    // compared.
    for (auto& energy : energies)
        energy = toDb(energy);
    return energies;
}

// Needs at least one sample, so that there is a loudest window to scale by. A silent channel comes
// out with its curves at the floor and no T60.
ChannelAnalysis analyseChannel(const float* samples, int length, double rate, const std::vector<double>& centres)
{
    ChannelAnalysis result;
    // Schroeder's curve: the energy from each sample to the end.
    std::vector<double> remaining(static_cast<size_t>(length) + 1, 0.0);
    double total = 0.0;
    // Samples 2 and 1 give 5, 1 and 0. The extra last entry stays zero, so a window that ends at
    // length can be subtracted like the others.
    for (int i = length; --i >= 0;)
    {
        const double sample = samples[i];
        total += sample * sample;
        remaining[static_cast<size_t>(i)] = total;
    }

    // Multiplying before dividing spreads the points evenly, and size_t keeps the product from
    // overflowing an int. The index stays below length; a response with fewer samples than points
    // repeats some.
    for (int point = 0; point < ResponseAnalysis::kDecayPoints; ++point)
        result.decayDb.push_back(
            toDb(remaining[static_cast<size_t>(point) * static_cast<size_t>(length) / ResponseAnalysis::kDecayPoints] /
                 total));

    // For 10 ms at 48000 Hz this is 480 samples. The minimum of 1 keeps the loop below moving.
    const int window = std::max(1, static_cast<int>(std::lround(ResponseAnalysis::kWindowSeconds * rate)));
    for (int start = 0; start < length; start += window)
        result.windowDb.push_back(remaining[static_cast<size_t>(start)] -
                                  remaining[static_cast<size_t>(std::min(length, start + window))]);
    const double loudest = *std::max_element(result.windowDb.begin(), result.windowDb.end());
    for (auto& energy : result.windowDb)
        energy = toDb(energy / loudest);

    // A least-squares line through every sample of the curve from its first -5 dB to its first -35 dB.
    double n = 0.0, sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
    int first = -1;
    for (int i = 0; i < length; ++i)
    {
        const double db = toDb(remaining[static_cast<size_t>(i)] / total);
        // The backward sum never rises with time, so once the curve has reached -5 dB no later
        // sample is passed over here.
        if (db > kFitUpperDb)
            continue;
        if (first < 0)
            first = i;
        const double t = i / rate;
        n += 1.0;
        sumT += t;
        sumY += db;
        sumTT += t * t;
        sumTY += t * db;
        // The sample that reaches -35 dB is still counted. A curve that ends before that is fitted
        // over what it has from -5 dB down.
        if (db <= kFitLowerDb)
            break;
    }
    const double spread = n * sumTT - sumT * sumT;
    // Fewer than three samples, as in a very abrupt decay, or no spread in time give no usable
    // line, and T60 then stays unset.
    if (n >= 3.0 && spread > 0.0)
    {
        const double slope = (n * sumTY - sumT * sumY) / spread;
        const double intercept = (sumY - slope * sumT) / n;
        if (slope < 0.0)
        {
            // A slope of -30 dB per second gives 2 s. The fit fields are set together with T60, so
            // they count only when it is there.
            result.t60 = -60.0 / slope;
            result.fitSlopeDbPerSecond = slope;
            result.fitStartSeconds = first / rate;
            result.fitStartDb = intercept + slope * result.fitStartSeconds;
        }
    }

    result.bandDb = bandEnergiesDb(samples, length, rate, centres);
    return result;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most maxTicks ticks over the span.
double tickStep(double span, int maxTicks)
{
    // Candidates rise from 0.0001, so the first that fits is the finest. A span of 3.2 with 10
    // ticks passes over 0.1 (32) and 0.2 (16) and returns 0.5 (6.4).
    for (double power = 1.0e-4;; power *= 10.0)
        for (const double factor : {1.0, 2.0, 5.0})
            if (span / (factor * power) <= maxTicks)
                return factor * power;
}

juce::String secondsText(double seconds)
{
    return juce::String(seconds, seconds < 0.1 ? 3 : 2) + " s";
}

void drawDecay(juce::Graphics& g, const ResponseAnalysis& analysis, juce::Rectangle<float> area, const juce::Font& font)
{
    const auto x = [&](double seconds)
    { return area.getX() + static_cast<float>(seconds / analysis.seconds) * area.getWidth(); };
    // 0 dB is the top and -100 dB the bottom; values beyond are held at the edge. In an area 450
    // pixels high, -35 dB lies 157.5 pixels down.
    const auto y = [&](double db) {
        return area.getY() + static_cast<float>(std::clamp(-db, 0.0, kDecayRangeDb) / kDecayRangeDb) * area.getHeight();
    };

    g.setFont(font.withHeight(17.0f));
    g.setColour(juce::Colours::black);
    g.drawText("Energy decay: Schroeder curve (thick), energy per 10 ms (thin), line fitted from -5 to -35 dB (dashed)",
               area.withY(area.getY() - 30.0f).withHeight(24.0f), juce::Justification::centredLeft);
    g.setFont(font.withHeight(14.0f));
    for (int db = 0; db >= -static_cast<int>(kDecayRangeDb); db -= 10)
    {
        g.setColour(juce::Colour(0xFFE4E4E4));
        g.drawHorizontalLine(static_cast<int>(y(db)), area.getX(), area.getRight());
        g.setColour(juce::Colours::dimgrey);
        g.drawText(juce::String(db) + " dB", juce::Rectangle<float>(area.getX() - 70.0f, y(db) - 8.0f, 64.0f, 16.0f),
                   juce::Justification::centredRight);
    }
    const double step = tickStep(analysis.seconds, 10);
    // The small allowance keeps a tick at the very end from being lost to rounding as t adds up.
    for (double t = 0.0; t <= analysis.seconds + 1.0e-9; t += step)
    {
        g.setColour(juce::Colour(0xFFE4E4E4));
        g.drawVerticalLine(static_cast<int>(x(t)), area.getY(), area.getBottom());
        g.setColour(juce::Colours::dimgrey);
        g.drawText(secondsText(t), juce::Rectangle<float>(x(t) - 40.0f, area.getBottom() + 4.0f, 80.0f, 16.0f),
                   juce::Justification::centred);
    }

    for (size_t channel = 0; channel < analysis.channels.size(); ++channel)
    {
        const auto& result = analysis.channels[channel];
        const auto colour = kChannelColours[channel];
        juce::Path windows;
        for (size_t i = 0; i < result.windowDb.size(); ++i)
        {
            // The half puts a window's energy at its middle: the first 10 ms window is drawn at 5
            // ms.
            const juce::Point<float> point(x((static_cast<double>(i) + 0.5) * ResponseAnalysis::kWindowSeconds),
                                           y(result.windowDb[i]));
            if (i == 0)
                windows.startNewSubPath(point);
            else
                windows.lineTo(point);
        }
        g.setColour(colour.withAlpha(0.45f));
        g.strokePath(windows, juce::PathStrokeType(1.0f));

        juce::Path decay;
        for (size_t i = 0; i < result.decayDb.size(); ++i)
        {
            const juce::Point<float> point(
                x(analysis.seconds * static_cast<double>(i) / ResponseAnalysis::kDecayPoints), y(result.decayDb[i]));
            if (i == 0)
                decay.startNewSubPath(point);
            else
                decay.lineTo(point);
        }
        g.setColour(colour);
        g.strokePath(decay, juce::PathStrokeType(2.5f));

        juce::String label = juce::String(kChannelNames[channel]) + ": T60 ";
        if (result.t60)
        {
            // The fitted line, from where the fit starts down to 60 dB below that or the end of the response.
            const double endSeconds =
                std::min(analysis.seconds, result.fitStartSeconds + kFitLineSpanDb / -result.fitSlopeDbPerSecond);
            // At -30 dB per second the line spans 2 s unless the response ends sooner.
            const float dashes[] = {8.0f, 5.0f};
            g.setColour(colour.darker(0.8f));
            g.drawDashedLine(juce::Line<float>(x(result.fitStartSeconds), y(result.fitStartDb), x(endSeconds),
                                               y(result.fitStartDb +
                                                 result.fitSlopeDbPerSecond * (endSeconds - result.fitStartSeconds))),
                             dashes, 2, 1.5f);
            label += secondsText(*result.t60);
        }
        else
            label += "not measurable";
        g.setColour(colour);
        g.setFont(font.withHeight(18.0f));
        g.drawText(
            label,
            juce::Rectangle<float>(area.getRight() - 260.0f, area.getY() + 10.0f + 26.0f * channel, 250.0f, 24.0f),
            juce::Justification::centredRight);
        g.setFont(font.withHeight(14.0f));
    }
    g.setColour(juce::Colours::grey);
    g.drawRect(area, 1.0f);
}

void drawBands(juce::Graphics& g, const ResponseAnalysis& analysis, juce::Rectangle<float> area, const juce::Font& font)
{
    double loudest = kFloorDb;
    for (const auto& result : analysis.channels)
        for (const double db : result.bandDb)
            loudest = std::max(loudest, db);
    // One scale serves both channels, rounded up to a whole ten: a loudest band of -12.3 dB gives
    // an axis from -10 down to -70.
    const double top = std::ceil(loudest / 10.0) * 10.0;
    const auto y = [&](double db) {
        return area.getY() +
               static_cast<float>(std::clamp(top - db, 0.0, kBandRangeDb) / kBandRangeDb) * area.getHeight();
    };

    g.setFont(font.withHeight(17.0f));
    g.setColour(juce::Colours::black);
    g.drawText("Energy per octave band (left and right)", area.withY(area.getY() - 30.0f).withHeight(24.0f),
               juce::Justification::centredLeft);
    g.setFont(font.withHeight(14.0f));
    for (double db = top; db >= top - kBandRangeDb; db -= 10.0)
    {
        g.setColour(juce::Colour(0xFFE4E4E4));
        g.drawHorizontalLine(static_cast<int>(y(db)), area.getX(), area.getRight());
        g.setColour(juce::Colours::dimgrey);
        g.drawText(juce::String(static_cast<int>(db)) + " dB",
                   juce::Rectangle<float>(area.getX() - 70.0f, y(db) - 8.0f, 64.0f, 16.0f),
                   juce::Justification::centredRight);
    }

    const auto bands = analysis.bandCentres.size();
    const float groupWidth = area.getWidth() / static_cast<float>(std::max<size_t>(1, bands));
    for (size_t band = 0; band < bands; ++band)
    {
        const float left = area.getX() + groupWidth * static_cast<float>(band);
        for (size_t channel = 0; channel < analysis.channels.size(); ++channel)
        {
            const float barTop = y(analysis.channels[channel].bandDb[band]);
            g.setColour(kChannelColours[channel]);
            // In fractions of the group, left covers 0.15 to 0.48 and right 0.50 to 0.83. A band
            // 60 dB or more below the top gets a bar of no height.
            g.fillRect(juce::Rectangle<float>(left + groupWidth * (0.15f + 0.35f * static_cast<float>(channel)), barTop,
                                              groupWidth * 0.33f, area.getBottom() - barTop));
        }
        g.setColour(juce::Colours::dimgrey);
        // The index fits the names because analyseResponse leaves bands out only at the upper end.
        g.drawText(juce::String(kBandNames[band]) + " Hz",
                   juce::Rectangle<float>(left, area.getBottom() + 4.0f, groupWidth, 16.0f),
                   juce::Justification::centred);
    }
    g.setColour(juce::Colours::grey);
    g.drawRect(area, 1.0f);
}
} // namespace

ResponseAnalysis analyseResponse(const juce::AudioBuffer<float>& response, double sampleRate)
{
    ResponseAnalysis analysis;
    analysis.sampleRate = sampleRate;
    analysis.seconds = response.getNumSamples() / sampleRate;
    for (int octave = kLowestBandOctave; octave < kLowestBandOctave + static_cast<int>(std::size(kBandNames)); ++octave)
    {
        const double centre = 1000.0 * std::pow(2.0, octave);
        // A band's upper edge must not pass the Nyquist frequency. The 16 kHz band reaches about
        // 22627 Hz, so it is kept at 48000 Hz (limit 24000) and left out at 44100 Hz (limit
        // 22050).
        if (centre * juce::MathConstants<double>::sqrt2 <= sampleRate / 2.0)
            analysis.bandCentres.push_back(centre);
    }
    // Reads channels 0 and 1, so the response needs both.
    for (int channel = 0; channel < 2; ++channel)
        analysis.channels[static_cast<size_t>(channel)] = analyseChannel(
            response.getReadPointer(channel), response.getNumSamples(), sampleRate, analysis.bandCentres);
    return analysis;
}

juce::Image drawResponsePlot(const ResponseAnalysis& analysis)
{
    juce::Image image(juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    const juce::Font font(juce::Typeface::createSystemTypefaceFor(BinaryData::book_ttf, BinaryData::book_ttfSize));

    g.setColour(juce::Colours::black);
    g.setFont(font.withHeight(24.0f));
    g.drawText("Brimvale impulse response, " + juce::String(analysis.sampleRate, 0) + " Hz, " +
                   secondsText(analysis.seconds),
               juce::Rectangle<float>(20.0f, 8.0f, kWidth - 40.0f, 32.0f), juce::Justification::centredLeft);
    // The areas are the plot frames only: titles start 30 pixels above, scales reach 70 to the
    // left and 20 below, so a moved frame needs that margin.
    drawDecay(g, analysis, {90.0f, 90.0f, 1080.0f, 450.0f}, font);
    drawBands(g, analysis, {90.0f, 630.0f, 1080.0f, 220.0f}, font);
    return image;
}
} // namespace Render
