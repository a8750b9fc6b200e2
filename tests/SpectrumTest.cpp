// The spectrum view: frequency-to-bin mapping, interpolation in dB, the drawing order and the frozen
// disabled state, checked on pictures rendered with the software renderer.
#include "Components/TavrelSpectrum.h"
#include "PluginProcessor.h"
#include "RenderSupport.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int kWidth = 420;
constexpr int kHeight = 164;

class FakeSource : public TavrelSpectrum::DataSource
{
public:
    FakeSource(int size, int rate, float level) : fftSize(size), sampleRate(rate), levels(size / 2 + 1, level) {}

    int getFFTSize(int) override { return fftSize; }
    int getSamplerate(int) override { return sampleRate; }
    float getMagnitudeInDecibel(int bin, int) override
    {
        // Any bin the view asks for must be one the analyser has.
        EXPECT_GE(bin, 0);
        EXPECT_LT(bin, static_cast<int>(levels.size()));
        return bin >= 0 && bin < static_cast<int>(levels.size()) ? levels[static_cast<size_t>(bin)] : 0.0f;
    }

    int fftSize;
    int sampleRate;
    std::vector<float> levels;
};

const juce::Colour kFill(0xFFBE16B7);
const juce::Colour kLine(0xFF00FF00);

struct SpectrumFixture
{
    explicit SpectrumFixture(float level, int fftSize = 1024, int sampleRate = 44100)
        : source(fftSize, sampleRate, level), view(source, 1)
    {
        view.setBounds(0, 0, kWidth, kHeight);
        view.fillColour = kFill;
        view.lineColour = kLine;
    }

    FakeSource source;
    TavrelSpectrum view;
};

// First row from the top in column x that is filled with the fill colour, or kHeight when none is.
int firstFilledRow(const juce::Image& image, int x)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (RenderSupport::colourDistance(image.getPixelAt(x, y), kFill) <= 8)
            return y;
    return image.getHeight();
}
} // namespace

TEST(SpectrumMapping, BinsFollowTheLogFrequencyAxis)
{
    // 20 kHz at 44.1 kHz with 1024 points falls between bins 464 and 465.
    const float top = TavrelSpectrum::fractionalBinForFrequency(20000.0f, 1024, 44100);
    EXPECT_EQ(static_cast<int>(top), 464);
    EXPECT_NEAR(top, 20000.0f / (44100.0f / 1024.0f), 1.0e-3f);

    // Away from the ends the fractional bin is simply f / spacing.
    for (float f : {20.0f, 100.0f, 1000.0f, 8000.0f})
        EXPECT_NEAR(TavrelSpectrum::fractionalBinForFrequency(f, 2048, 48000), f / (48000.0f / 2048.0f), 1.0e-3f) << f;

    // Too few points: every column reads bins 0 and 1.
    EXPECT_EQ(TavrelSpectrum::fractionalBinForFrequency(5000.0f, 1, 44100), 0.0f);
    EXPECT_EQ(TavrelSpectrum::fractionalBinForFrequency(5000.0f, 0, 44100), 0.0f);

    // At 32 kHz, 20 kHz is above what the analyser sees; just below Nyquist the last bins still apply.
    EXPECT_LT(TavrelSpectrum::fractionalBinForFrequency(20000.0f, 1024, 32000), 0.0f);
    const float nearNyquist = TavrelSpectrum::fractionalBinForFrequency(15990.0f, 1024, 32000);
    EXPECT_GT(nearNyquist, 511.0f);
    EXPECT_LE(nearNyquist, 512.0f);

    // A source that reports no sample rate must not divide by zero.
    EXPECT_LT(TavrelSpectrum::fractionalBinForFrequency(100.0f, 1024, 0), 0.0f);
}

TEST(SpectrumView, SilenceDrawsNothingAndFullScaleFillsTheView)
{
    SpectrumFixture silent(-96.0f);
    auto image = RenderSupport::renderAndSave(silent.view, "spectrum_silent");
    EXPECT_EQ(RenderSupport::countOpaquePixels(image, image.getBounds()), 0);

    SpectrumFixture belowFloor(-140.0f);
    image = RenderSupport::render(belowFloor.view);
    EXPECT_EQ(RenderSupport::countOpaquePixels(image, image.getBounds()), 0);

    SpectrumFixture full(0.0f);
    image = RenderSupport::renderAndSave(full.view, "spectrum_full");
    EXPECT_EQ(RenderSupport::countPixels(image, image.getBounds(), kFill, 2), kWidth * kHeight);
}

TEST(SpectrumView, StrokeIsDrawnBeforeTheFill)
{
    // At -48 dB the outline sits at y = 82.5: the 1-pixel stroke covers row 82 and the fill covers the
    // lower half of that row on top of it, so row 82 is a mix and row 83 is the pure fill.
    SpectrumFixture half(-48.0f);
    const auto image = RenderSupport::renderAndSave(half.view, "spectrum_half");
    for (int x : {10, 200, 400})
    {
        const auto mixed = image.getPixelAt(x, 82);
        EXPECT_GT(RenderSupport::colourDistance(mixed, kLine), 40) << x;
        EXPECT_GT(RenderSupport::colourDistance(mixed, kFill), 40) << x;
        EXPECT_LE(RenderSupport::colourDistance(image.getPixelAt(x, 83), kFill), 2) << x;
        EXPECT_EQ(image.getPixelAt(x, 80).getAlpha(), 0) << x;
    }
}

TEST(SpectrumView, SinglePeakFallsLinearlyBetweenNeighbouringBins)
{
    SpectrumFixture peak(-96.0f, 1024, 48000);
    // Bin 2 (94 Hz) at a low frequency, where each bin spans many columns of the log axis.
    const int peakBin = 2;
    peak.source.levels[static_cast<size_t>(peakBin)] = 0.0f;
    const auto image = RenderSupport::renderAndSave(peak.view, "spectrum_peak");

    // Independent reference: the bin as f / spacing and a triangle 96 dB high and one bin wide each side.
    const double spacing = 48000.0 / 1024.0;
    const auto distanceFromPeak = [&](int x)
    { return std::abs(20.0 * std::pow(1000.0, x / static_cast<double>(kWidth)) / spacing - peakBin); };
    const auto expectedY = [&](int x)
    {
        const double level = -96.0 * juce::jmin(1.0, distanceFromPeak(x));
        return (kHeight + 1) * level / -96.0;
    };

    int columnsInPeak = 0;
    for (int x = 0; x < kWidth; ++x)
    {
        // Pixel column x spans the outline from point x to point x + 1.
        const int row = firstFilledRow(image, x);
        const double top = juce::jmin(expectedY(x), expectedY(x + 1));
        const double bottom = juce::jmax(expectedY(x), expectedY(x + 1));
        if (distanceFromPeak(x) < 0.95 && distanceFromPeak(x + 1) < 0.95)
        {
            ++columnsInPeak;
            EXPECT_GE(row, top - 1.5) << "column " << x;
            EXPECT_LE(row, bottom + 1.5) << "column " << x;
        }
        else if (distanceFromPeak(x) > 1.05 && distanceFromPeak(x + 1) > 1.05)
        {
            EXPECT_EQ(row, kHeight) << "column " << x;
        }
    }
    EXPECT_GT(columnsInPeak, 40);
}

TEST(SpectrumView, DisabledViewKeepsItsLastFrame)
{
    SpectrumFixture fixture(-96.0f);
    fixture.source.levels[40] = -10.0f;
    const auto enabled = RenderSupport::render(fixture.view);

    std::fill(fixture.source.levels.begin(), fixture.source.levels.end(), 0.0f);
    fixture.view.setEnabled(false);
    const auto first = RenderSupport::render(fixture.view);
    const auto second = RenderSupport::renderAndSave(fixture.view, "spectrum_disabled");

    for (int y = 0; y < kHeight; y += 3)
        for (int x = 0; x < kWidth; x += 3)
        {
            ASSERT_EQ(first.getPixelAt(x, y), enabled.getPixelAt(x, y)) << x << "," << y;
            ASSERT_EQ(second.getPixelAt(x, y), enabled.getPixelAt(x, y)) << x << "," << y;
        }

    fixture.view.setEnabled(true);
    const auto live = RenderSupport::render(fixture.view);
    EXPECT_EQ(RenderSupport::countPixels(live, live.getBounds(), kFill, 2), kWidth * kHeight);
}

TEST(SpectrumView, NonFiniteLevelsDrawAtTheFloor)
{
    SpectrumFixture fixture(std::numeric_limits<float>::quiet_NaN());
    auto image = RenderSupport::render(fixture.view);
    EXPECT_EQ(RenderSupport::countOpaquePixels(image, image.getBounds()), 0);

    std::fill(fixture.source.levels.begin(), fixture.source.levels.end(), std::numeric_limits<float>::infinity());
    image = RenderSupport::render(fixture.view);
    EXPECT_EQ(RenderSupport::countPixels(image, image.getBounds(), kFill, 2), kWidth * kHeight);
}

TEST(SpectrumView, EngineSpectrumPeaksAtTheToneItPlays)
{
    // The plug-in's own engine as the data source: a 1 kHz tone through the processor shows up in the dry
    // view as a peak at the 1 kHz column.
    Template01AudioProcessor processor;
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    processor.prepareToPlay(kRate, kBlock);

    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    double phase = 0.0;
    const double increment = juce::MathConstants<double>::twoPi * 1000.0 / kRate;
    for (int block = 0; block < static_cast<int>(3.0 * kRate) / kBlock; ++block)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const auto sample = static_cast<float>(0.5 * std::sin(phase));
            phase += increment;
            buffer.setSample(0, i, sample);
            buffer.setSample(1, i, sample);
        }
        processor.processBlock(buffer, midi);
    }

    TavrelSpectrum dry(processor.getSpectrumDataSource(), 0);
    dry.setBounds(0, 0, kWidth, kHeight);
    dry.fillColour = kFill;
    dry.lineColour = kLine;
    const auto image = RenderSupport::renderAndSave(dry, "spectrum_engine_1khz");

    const auto columnFor = [](double hertz)
    { return juce::roundToInt(kWidth * std::log(hertz / 20.0) / std::log(1000.0)); };
    const int peakRow = firstFilledRow(image, columnFor(1000.0));
    EXPECT_LT(peakRow, kHeight / 3);
    for (double away : {100.0, 10000.0})
        EXPECT_GT(firstFilledRow(image, columnFor(away)), peakRow + 20) << away;
}

TEST(SpectrumView, RepaintsOnlyWhenTheCurveChanges)
{
    SpectrumFixture fixture(-96.0f);
    RepaintRecorder window(fixture.view);
    fixture.view.timerCallback();
    RenderSupport::render(fixture.view); // the first frame is drawn
    window.clear();

    // The same levels give the same curve: nothing to repaint, however often the timer asks.
    for (int tick = 0; tick < 5; ++tick)
        fixture.view.timerCallback();
    EXPECT_EQ(window.requests, 0);

    fixture.source.levels[40] = -10.0f;
    fixture.view.timerCallback();
    EXPECT_EQ(window.requests, 1);
    EXPECT_EQ(window.areas.getBounds(), fixture.view.getBounds());

    // A disabled view keeps its frame whatever the source says.
    RenderSupport::render(fixture.view);
    window.clear();
    fixture.view.setEnabled(false);
    window.clear();
    fixture.source.levels[40] = -50.0f;
    fixture.view.timerCallback();
    EXPECT_EQ(window.requests, 0);
}

// Silence pushed at once gives the frames that pushing its zeros one by one gives, including the frame a tone
// ends in and the frames of zeros after it, whose spectra are taken without a transform.
TEST(SpectrumAnalyser, SilencePushedAtOnceGivesTheSameFrames)
{
    auto atOnce = std::make_unique<SpectrumAnalyser>(), oneByOne = std::make_unique<SpectrumAnalyser>();
    for (auto* analyser : {atOnce.get(), oneByOne.get()})
        analyser->prepare(48000.0);
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 1500; ++i)
        {
            const double tone = 0.5 * std::sin(0.1 * i);
            atOnce->push(tone);
            oneByOne->push(tone);
        }
        const int silence = 700 + 2000 * round;
        atOnce->pushSilence(silence);
        for (int i = 0; i < silence; ++i)
            oneByOne->push(0.0);
        for (size_t bin = 0; bin < size_t(SpectrumAnalyser::kSize); ++bin)
            ASSERT_EQ(atOnce->published[bin].load(), oneByOne->published[bin].load()) << bin;
    }
    EXPECT_GT(atOnce->magnitudeInDecibel(16), -90.0f); // the tone's bin, still fading
}
