#include "TavrelSpectrum.h"

#include <cmath>

namespace
{
constexpr float kLowestFrequency = 20.0f;
constexpr float kFrequencySpan = 1000.0f; // 20 Hz to 20 kHz
constexpr float kFloorDecibel = -96.0f;
constexpr int kRefreshIntervalMs = 20;

// Returned for frequencies the analyser cannot see (above half its sample rate): drawn at the floor.
constexpr float kBeyondAnalyser = -1.0f;
} // namespace

TavrelSpectrum::TavrelSpectrum(DataSource& dataSource, int analyserChannel)
    : source(dataSource), channel(analyserChannel)
{
    startTimer(kRefreshIntervalMs);
}

TavrelSpectrum::~TavrelSpectrum()
{
    stopTimer();
}

float TavrelSpectrum::fractionalBinForFrequency(float frequency, int fftSize, int sampleRate)
{
    if (fftSize < 2)
        return 0.0f;

    const float binSpacing = static_cast<float>(sampleRate) / static_cast<float>(fftSize);
    const int highestSearchedBin = fftSize / 2 - 1;
    if (!(binSpacing > 0.0f) || !std::isfinite(frequency))
        return kBeyondAnalyser;

    // The smallest bin j whose centre frequency reaches f; computed directly, then nudged so the result is
    // exactly what a linear search with the same single-precision products would find.
    const double estimate = std::ceil(static_cast<double>(frequency) / static_cast<double>(binSpacing));
    int j = static_cast<int>(juce::jlimit(0.0, static_cast<double>(highestSearchedBin) + 1.0, estimate));
    while (j > 0 && static_cast<float>(j - 1) * binSpacing >= frequency)
        --j;
    while (j <= highestSearchedBin && static_cast<float>(j) * binSpacing < frequency)
        ++j;

    if (j > highestSearchedBin)
    {
        // Between the last searched bin and the Nyquist bin the level is still known; above it there is none.
        if (frequency > static_cast<float>(fftSize / 2) * binSpacing)
            return kBeyondAnalyser;
        j = fftSize / 2;
    }

    const float lowerFrequency = static_cast<float>(j - 1) * binSpacing;
    const float upperFrequency = static_cast<float>(j) * binSpacing;
    return static_cast<float>(j - 1) + (frequency - lowerFrequency) / (upperFrequency - lowerFrequency);
}

void TavrelSpectrum::updateColumnBins(int columns, int fftSize, int sampleRate)
{
    if (columns == binsColumns && fftSize == binsFftSize && sampleRate == binsSampleRate)
        return;
    binsColumns = columns;
    binsFftSize = fftSize;
    binsSampleRate = sampleRate;

    const auto width = static_cast<float>(columns);
    columnBins.resize(static_cast<size_t>(columns) + 1);
    for (int x = 0; x <= columns; ++x)
    {
        const float position = width > 0.0f ? static_cast<float>(x) / width : 0.0f;
        const float frequency = kLowestFrequency * std::pow(kFrequencySpan, position);
        columnBins[static_cast<size_t>(x)] = fractionalBinForFrequency(frequency, fftSize, sampleRate);
    }
}

void TavrelSpectrum::buildOutline(juce::Path& outline)
{
    outline.clear();
    const auto height = static_cast<float>(getHeight());
    const int columns = juce::jmax(0, getWidth());
    updateColumnBins(columns, source.getFFTSize(channel), source.getSamplerate(channel));

    for (int x = 0; x <= columns; ++x)
    {
        const float bin = columnBins[static_cast<size_t>(x)];

        float level = kFloorDecibel;
        if (bin >= 0.0f)
        {
            const int lowerBin = static_cast<int>(bin);
            const float fraction = bin - static_cast<float>(lowerBin);
            const float lowerLevel = source.getMagnitudeInDecibel(lowerBin, channel);
            const float upperLevel = source.getMagnitudeInDecibel(static_cast<int>(bin + 1.0f), channel);
            level = fraction * upperLevel + (1.0f - fraction) * lowerLevel;
        }

        // A source that publishes NaN must not poison the path; absurdly loud levels are held a view's
        // height above the top so the outline's coordinates stay sane.
        if (std::isnan(level))
            level = kFloorDecibel;
        level = juce::jlimit(kFloorDecibel, -kFloorDecibel, level);

        const float y = (height + 1.0f) * level / kFloorDecibel;
        if (x == 0)
            outline.startNewSubPath(0.0f, y);
        else
            outline.lineTo(static_cast<float>(x), y);
    }
}

void TavrelSpectrum::paint(juce::Graphics& g)
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());

    // A disabled view freezes: it draws the outline of its last enabled frame again. The frame the timer found
    // new is drawn as it was found.
    if (isEnabled())
    {
        if (nextPathIsNew)
            spectrumPath.swapWithPath(nextPath);
        else
            buildOutline(spectrumPath);
    }
    nextPathIsNew = false;

    g.setColour(lineColour);
    g.strokePath(spectrumPath, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // The fill goes over the stroke and so hides the outline's lower half.
    fillPath.clear();
    fillPath.addPath(spectrumPath);
    if (!fillPath.isEmpty())
    {
        fillPath.lineTo(width, height);
        fillPath.lineTo(0.0f, height);
        fillPath.closeSubPath();
    }
    g.setColour(fillColour);
    g.fillPath(fillPath);
}

void TavrelSpectrum::resized() {}

void TavrelSpectrum::timerCallback()
{
    // Silence, a paused host or a frozen view give the same curve frame after frame; redrawing it would cost
    // the window a repaint for nothing.
    if (!isEnabled())
        return;
    buildOutline(nextPath);
    nextPathIsNew = nextPath != spectrumPath;
    if (nextPathIsNew)
        repaint();
}

std::unique_ptr<juce::AccessibilityHandler> TavrelSpectrum::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::image);
}
