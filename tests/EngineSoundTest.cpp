// The whole processor measured as a listener hears it: latency, decay, stereo image, shimmer, ducking and a
// saved project that sounds the same when it is opened again. Rendering is offline (non-realtime), so every
// response is in place before the audio reaches the reverb; the low rate keeps the file fast.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ProcessorSupport.h"
#include "RandomSignal.h"
#include "SoundMeasures.h"

#include <cmath>

using namespace ProcessorSupport;
using namespace SoundMeasures;

namespace
{
// Both samples() and bandEnergy() read this rate, so they fit only processors prepared at it; the
// test that runs at other rates counts in samples instead. Half of it, 11025 Hz, is the upper
// limit for any tone or filter setting used here.
constexpr double kRate = 22050.0;
constexpr int kBlock = 256;
constexpr int kLatency = Template01AudioProcessor::kLatencySamples;

// One parameter ID with the value to give it. The ID is a bare pointer that owns nothing, so the
// text must outlive the setting; the string literals used here do.
struct Setting
{
    const char* id;
    float value;
};

// Builds a processor that is ready to render at kRate. Bus layout, parameters and the non-realtime
// flag are all set before prepareToPlay, so preparation already sees the final configuration and
// no parameter change is pending from a later call.
std::unique_ptr<Template01AudioProcessor> preparedProcessor(std::initializer_list<Setting> settings,
                                                            int numChannels = 2)
{
    auto processor = makeProcessor();
    if (numChannels == 1)
    {
        // Input and output must both be mono. A refused layout is reported by the expectation, but
        // the function carries on and still returns the processor.
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add(juce::AudioChannelSet::mono());
        mono.outputBuses.add(juce::AudioChannelSet::mono());
        EXPECT_TRUE(processor->setBusesLayout(mono));
    }
    for (const auto& s : settings)
        set(*processor, s.id, s.value);
    processor->setNonRealtime(true);
    processor->prepareToPlay(kRate, kBlock);
    return processor;
}

// Converts milliseconds to samples at kRate, dropping the fraction: 200 ms gives 4410, and 35 ms
// is 771.75 and gives 771.
int samples(double ms)
{
    return int(ms * 0.001 * kRate);
}

// Repeatable noise: the same seed gives the same buffer, so separate renders can be compared
// sample by sample. Each channel adds its index to the seed, so seed 7 in stereo uses 7 and 8 and
// the two sides differ.
juce::AudioBuffer<float> noise(int numChannels, int numSamples, float level, unsigned seed)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto values = randomSignal(size_t(numSamples), seed + unsigned(channel));
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i, level * float(values[size_t(i)]));
    }
    return buffer;
}

// Energy of x around frequency f (a Hann-windowed DFT summed over f +- 3 % ), by direct evaluation.
double bandEnergy(const float* x, int start, int length, double frequency)
{
    double total = 0.0;
    const double binWidth = kRate / length;
    // Rounding outwards keeps the whole band inside. With 8192 samples at 22050 Hz a bin is about
    // 2.69 Hz wide, so 1000 Hz covers 970 to 1030 Hz, which is bins 360 to 383.
    const int firstBin = int(std::floor(frequency * 0.97 / binWidth));
    const int lastBin = int(std::ceil(frequency * 1.03 / binWidth));
    for (int bin = firstBin; bin <= lastBin; ++bin)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < length; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * n / (length - 1));
            const double angle = 2.0 * juce::MathConstants<double>::pi * bin * n / length;
            re += window * double(x[start + n]) * std::cos(angle);
            im -= window * double(x[start + n]) * std::sin(angle);
        }
        total += re * re + im * im;
    }
    return total;
}
} // namespace

TEST(EngineSound, DryPathIsTheGainedInputExactlyOneLatencyLate)
{
    struct Case
    {
        int channels;
        float inputDb, outputDb;
    };
    // The two gains differ within most cases so that a swapped or skipped stage shows up. In the
    // third they cancel, -12 + 12 = 0 dB, and the output must equal the input again. The last case
    // takes the mono layout.
    const Case cases[] = {{2, 0.0f, 0.0f}, {2, 6.0f, -3.5f}, {2, -12.0f, 12.0f}, {1, 3.0f, 0.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, in " << c.inputDb << " dB, out " << c.outputDb);
        auto processor =
            preparedProcessor({{"MIX_ID", 0}, {"INPUT_ID", c.inputDb}, {"OUTPUT_ID", c.outputDb}}, c.channels);

        // Let the gain glides settle on silence, then send noise.
        const int lead = samples(200.0);
        // After the silent lead there are two latencies of noise: the comparison reads the output
        // one latency later than the input, so the last latency's worth of input has no output to
        // be compared with.
        auto input = noise(c.channels, lead + 2 * kLatency, 0.5f, 7);
        for (int channel = 0; channel < c.channels; ++channel)
            juce::FloatVectorOperations::clear(input.getWritePointer(channel), lead);
        const auto output = render(*processor, input, kBlock);

        // Gains in series multiply, so their decibels add: 6 dB in and -3.5 dB out make 2.5 dB, a
        // factor of about 1.334.
        const double gain = std::pow(10.0, double(c.inputDb + c.outputDb) / 20.0);
        for (int channel = 0; channel < c.channels; ++channel)
        {
            const float* in = input.getReadPointer(channel);
            const float* out = output.getReadPointer(channel);
            for (int i = 0; i < kLatency; ++i)
                ASSERT_EQ(out[i], 0.0f) << "nothing before the latency, sample " << i;
            double worst = 0.0;
            // Starts at the end of the lead, since the gains may still be moving before it. The
            // allowed error below grows with the gain, so every case is held to the same relative
            // precision.
            for (int i = lead; i + kLatency < output.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(double(out[i + kLatency]) - gain * double(in[i])));
            EXPECT_LT(worst, 1e-6 * gain) << "channel " << channel;
        }
    }
}

TEST(EngineSound, NaturalTailFallsNinetySixDecibelsOverItsLength)
{
    for (float tailMs : {500.0f, 2500.0f, 5000.0f})
    {
        SCOPED_TRACE(testing::Message() << "tail " << tailMs << " ms");
        auto processor = preparedProcessor({{"MIX_ID", 100}, {"TAIL_ID", tailMs}, {"CURVE_ID", 0}});
        // The input runs 200 ms past the end of the tail, which leaves room for the silence check
        // below: its window spans 50 to 150 ms after the tail.
        const auto output = render(*processor, impulse(kLatency + samples(double(tailMs) + 200.0), 0), kBlock);
        const float* wet = output.getReadPointer(0);

        EXPECT_EQ(energy(wet, 0, kLatency), 0.0) << "mix 100 leaves no dry signal, and the reverb starts on time";
        EXPECT_GT(energy(wet, kLatency, samples(20.0)), 1e-4) << "the reverb starts right after the latency";

        // Measured over the middle of the tail, clear of the onset and of the filters' own ringing.
        const double slope = decaySlopeDbPerSecond(wet, kLatency + samples(0.1 * double(tailMs)),
                                                   kLatency + samples(0.8 * double(tailMs)), kRate);
        // The slope is per second, so it is scaled back to the tail length. A 2500 ms tail should
        // fall at 38.4 dB per second, and 38.4 * 2.5 = 96. The tolerance of 8 % is 7.68 dB over
        // the full tail.
        EXPECT_NEAR(slope * double(tailMs) / 1000.0, -96.0, 96.0 * 0.08);

        EXPECT_LT(energy(wet, kLatency + samples(double(tailMs)) + samples(50.0), samples(100.0)), 1e-20)
            << "silence once the tail has ended";
    }
}

TEST(EngineSound, SplitAndWidthSetTheStereoImage)
{
    struct Case
    {
        float split, width;
        bool identical;
        double maxCorrelation;
    };
    // Either split 0 or width 0 must make both channels the same to the bit. With split on, full
    // width has to leave them nearly unrelated, while half width may keep much in common but not
    // everything.
    const Case cases[] = {{0, 100, true, 1.0}, {1, 100, false, 0.2}, {1, 0, true, 1.0}, {1, 50, false, 0.9}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "split " << c.split << ", width " << c.width);
        auto processor =
            preparedProcessor({{"MIX_ID", 100}, {"TAIL_ID", 500}, {"SPLIT_ID", c.split}, {"WIDTH_ID", c.width}});
        const auto output = render(*processor, impulse(kLatency + samples(500.0), 0), kBlock);
        const float* left = output.getReadPointer(0);
        const float* right = output.getReadPointer(1);

        const int length = samples(400.0);
        if (c.identical)
        {
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ(left[i], right[i]) << "sample " << i;
        }
        else
        {
            EXPECT_LT(std::abs(correlation(left, right, kLatency, length)), c.maxCorrelation);
            // Low correlation alone does not prove a stereo image, so the right channel must also
            // carry sound.
            EXPECT_GT(energy(right, kLatency, length), 0.0);
        }
    }
}

TEST(EngineSound, ShimmerAddsEnergyAnOctaveBelowAndAbove)
{
    struct Case
    {
        float low, high;
        bool expectBelow, expectAbove;
    };
    const Case cases[] = {{100, 0, true, false}, {0, 100, false, true}, {100, 100, true, true}};
    constexpr double tone = 1000.0;

    const int length = 8192;
    // The analysis begins 600 ms after the latency, longer than the 500 ms tail, so the reverb of
    // the steady tone has finished building up and the level holds through the window.
    const int start = kLatency + samples(600.0);
    juce::AudioBuffer<float> input(2, start + length);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample(channel, i,
                            0.25f * float(std::sin(2.0 * juce::MathConstants<double>::pi * tone * i / kRate)));

    auto plainProcessor = preparedProcessor({{"MIX_ID", 100}, {"TAIL_ID", 500}});
    const auto plain = render(*plainProcessor, input, kBlock);
    const float* p = plain.getReadPointer(0);
    const double plainTone = bandEnergy(p, start, length, tone);
    // These are assertions rather than expectations because the cases below are measured against
    // this render: if the plain reverb already had energy in the octaves, their results would mean
    // nothing.
    ASSERT_LT(decibels(bandEnergy(p, start, length, tone / 2) / plainTone), -100.0) << "a reverb alone adds no octaves";
    ASSERT_LT(decibels(bandEnergy(p, start, length, tone * 2) / plainTone), -100.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "lo " << c.low << " %, hi " << c.high << " %");
        auto processor = preparedProcessor({{"MIX_ID", 100},
                                            {"TAIL_ID", 500},
                                            {"SHIMMER_ID", 100},
                                            {"SHIMMER_LO_ID", c.low},
                                            {"SHIMMER_HI_ID", c.high}});
        const auto output = render(*processor, input, kBlock);
        const float* x = output.getReadPointer(0);

        // Levels relative to the tone without shimmer: the shifted voices are a few dB below the source; what
        // leaks into an unused octave is the vocoder's own smearing, far below that.
        const double below = decibels(bandEnergy(x, start, length, tone / 2) / plainTone);
        const double above = decibels(bandEnergy(x, start, length, tone * 2) / plainTone);
        // Comparing two booleans checks both directions: an expected octave must be above -20 dB
        // and an unexpected one must not be.
        EXPECT_EQ(below > -20.0, c.expectBelow) << "octave below at " << below << " dB";
        EXPECT_EQ(above > -20.0, c.expectAbove) << "octave above at " << above << " dB";
        // An octave that is switched off has to meet a stricter limit as well, so a level between
        // -60 and -20 dB fails.
        if (!c.expectBelow)
        {
            EXPECT_LT(below, -60.0);
        }
        if (!c.expectAbove)
        {
            EXPECT_LT(above, -60.0);
        }
        EXPECT_NEAR(decibels(bandEnergy(x, start, length, tone) / plainTone), 0.0, 1.0) << "the source stays";
    }
}

TEST(EngineSound, DuckerLowersTheReverbWhileTheDryInputIsLoud)
{
    const int burst = samples(1000.0);
    // The buffer lasts 3.5 s beyond the latency: one second of noise, then silence in which the
    // release can be watched.
    auto input = noise(2, kLatency + burst + samples(2500.0), 0.5f, 11);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::clear(input.getWritePointer(channel) + burst, input.getNumSamples() - burst);

    // Each call builds a new processor, so the two renders share no state and differ only in the
    // ducker amount. Their energy ratio is then the effect of the ducker alone, with the reverb's
    // own level cancelled out.
    auto renderWet = [&](float ducker)
    {
        auto processor = preparedProcessor({{"MIX_ID", 100}, {"TAIL_ID", 5000}, {"DUCKER_ID", ducker}});
        return render(*processor, input, kBlock);
    };
    const auto plain = renderWet(0);
    const auto ducked = renderWet(100);

    // The side-chain is the dry input aligned with the reverb, so the ducking lines up with the burst.
    const double during = decibels(energy(ducked.getReadPointer(0), kLatency + samples(100.0), samples(800.0)) /
                                   energy(plain.getReadPointer(0), kLatency + samples(100.0), samples(800.0)));
    // -10.8 dB of noise against a -24 dB threshold at ratio 6 asks for about 11 dB of reduction.
    EXPECT_LT(during, -8.0);
    // The reduction follows from (24 - 10.8) * (1 - 1/6) = 13.2 * 0.833, or 11 dB, and the two
    // limits lie on either side of it.
    EXPECT_GT(during, -15.0);

    // A second and a half after the burst the default 1000 ms release has let the tail back up.
    const int late = kLatency + burst + samples(1500.0);
    // With a 5000 ms tail the reverb is still sounding here, since the window ends 2 s after the
    // burst, so the ratio compares two real signals.
    const double after = decibels(energy(ducked.getReadPointer(0), late, samples(500.0)) /
                                  energy(plain.getReadPointer(0), late, samples(500.0)));
    EXPECT_GT(after, -1.0);
}

TEST(EngineSound, RestoredStateRendersBitIdenticalOutputInAFreshInstance)
{
    const std::initializer_list<Setting> project = {
        {"MIX_ID", 70},        {"TAIL_ID", 1200},       {"PREDELAY_ID", 35},    {"WIDTH_ID", 60},
        {"HPF_ID", 150},       {"LPF_ID", 6000},        {"INPUT_ID", -2},       {"OUTPUT_ID", 1.5f},
        {"RANDOM_ID", 42},     {"CURVE_ID", 1},         {"FLIP_ID", 1},         {"SHIMMER_ID", 40},
        {"SHIMMER_HI_ID", 70}, {"SOURCE_ID", 80},       {"DETUNE_ID", 60},      {"DETUNE_SPEED_ID", 70},
        {"DUCKER_ID", 50},     {"DUCKER_ATTACK_ID", 5}, {"DUCKER_HOLD_ID", 20}, {"DUCKER_RATIO_ID", 3},
    };
    const auto input = noise(2, samples(1500.0), 0.3f, 23);

    auto original = preparedProcessor(project);
    // The state is saved before the first render, so the blob holds the project as it was set and
    // nothing that rendering might change.
    const auto blob = saveState(*original);
    const auto first = render(*original, input, kBlock);

    auto reopened = makeProcessor();
    // The state goes in before prepareToPlay, the same order in which preparedProcessor() sets up
    // the original.
    restoreState(*reopened, blob);
    for (auto* p : original->getParameters())
    {
        // The cast to a reference throws if a parameter is not a RangedAudioParameter, so none can
        // be skipped silently.
        const auto& id = dynamic_cast<juce::RangedAudioParameter&>(*p).getParameterID();
        EXPECT_EQ(get(*reopened, id), get(*original, id)) << id;
    }
    reopened->setNonRealtime(true);
    reopened->prepareToPlay(kRate, kBlock);
    const auto second = render(*reopened, input, kBlock);

    // Two silent renders would also be identical, so the first one must contain sound.
    EXPECT_GT(energy(first.getReadPointer(0), kLatency, samples(500.0)), 0.0);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ(first.getSample(channel, i), second.getSample(channel, i)) << "channel " << channel << ", " << i;
}

TEST(EngineSound, LatencyHoldsAtEveryRateAndBlockSize)
{
    // Mix 0 carries only the dry path, mix 100 only the reverb, whose first sample comes with the same latency.
    struct Case
    {
        double rate;
        int blockSize;
    };
    // The block sizes range from a single sample, through an odd 37 that divides no power of two,
    // to 8192, which is larger than the latency itself.
    const Case cases[] = {{22050, 1}, {44100, 8192}, {96000, 37}, {192000, 512}};

    for (const auto& c : cases)
        for (const float mode : {0.0f, 1.0f})
            for (const float mix : {0.0f, 100.0f})
            {
                SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.blockSize << ", latency "
                                                << (mode == 0.0f ? "4096" : "ZERO"));
                const int latency = mode == 0.0f ? kLatency : 0;
                auto processor = makeProcessor();
                set(*processor, "MIX_ID", mix);
                set(*processor, "LATENCY_ID", mode);
                processor->setNonRealtime(true);
                // Prepared twice, as a host does when the session's rate changes.
                processor->prepareToPlay(48000.0, c.blockSize);
                processor->prepareToPlay(c.rate, c.blockSize);

                EXPECT_EQ(processor->getLatencySamples(), latency);
                const auto output = render(*processor, impulse(kLatency + 1024, 0), c.blockSize);
                for (int channel = 0; channel < 2; ++channel)
                {
                    const float* x = output.getReadPointer(channel);
                    // In the ZERO mode this range is empty, and the checks on x[0] below carry the
                    // test.
                    EXPECT_EQ(energy(x, 0, latency), 0.0) << "mix " << mix;
                    if (mix == 0.0f)
                    {
                        EXPECT_EQ(x[latency], 1.0f);
                        // The sample at the latency plus these 1023 make up the 1024 that follow
                        // the latency in the buffer, so the dry path must return one clean impulse
                        // and no trace of reverb.
                        EXPECT_EQ(energy(x, latency + 1, 1023), 0.0);
                    }
                    else
                    {
                        EXPECT_NE(x[latency], 0.0f);
                        EXPECT_GT(energy(x, latency, 1024), 1e-4);
                    }
                }
            }
}

// With the effects off, ZERO plays what 4096 plays, its latency removed: the same dry path and the same
// convolution of the same response, only through the zero-latency convolvers; within 1e-6 of full scale (the
// two convolvers round differently, far below that), in host blocks of every kind.
TEST(EngineSound, ZeroLatencyIsTheFullLatencyRenderWithoutItsDelay)
{
    const auto input = noise(2, samples(400.0), 0.5f, 31);
    // preparedProcessor() announces blocks of 256, so the run with 1000 also covers blocks larger
    // than announced.
    for (int blockSize : {64, 37, 1000})
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << blockSize);
        std::array<juce::AudioBuffer<float>, 2> outputs;
        for (const float mode : {0.0f, 1.0f})
        {
            auto processor = preparedProcessor({{"TAIL_ID", 700},
                                                {"PREDELAY_ID", 30},
                                                {"WIDTH_ID", 60},
                                                {"HPF_ID", 150},
                                                {"LPF_ID", 6000},
                                                {"LATENCY_ID", mode}});
            // The 800 ms of padding outlasts the 30 ms pre-delay plus the 700 ms tail, and the
            // extra latency lets the delayed render finish too.
            juce::AudioBuffer<float> padded(2, input.getNumSamples() + samples(800.0) + kLatency);
            padded.clear();
            for (int channel = 0; channel < 2; ++channel)
                padded.copyFrom(channel, 0, input, channel, 0, input.getNumSamples());
            // The mode value doubles as the index: 0 stores the full-latency render, 1 the
            // zero-latency one.
            outputs[size_t(mode)] = render(*processor, padded, blockSize);
        }
        const auto& full = outputs[0];
        const auto& zero = outputs[1];
        float largest = 0.0f, peak = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i + kLatency < full.getNumSamples(); ++i)
            {
                largest =
                    std::max(largest, std::abs(zero.getSample(channel, i) - full.getSample(channel, i + kLatency)));
                peak = std::max(peak, std::abs(zero.getSample(channel, i)));
            }
        EXPECT_LE(largest, 1e-6f);
        // Guards against two silent renders, which would agree perfectly.
        EXPECT_GT(peak, 0.1f);
    }
}

// A change of mode leaves nothing behind: the convolvers a mode stops using still hold the input they last had,
// and what it had committed to must not play when that mode comes back. Sound, a change of mode right after it,
// silence long enough for everything to die away, and the change back: the silence stays exactly silent.
TEST(EngineSound, AChangeOfModeLeavesNoOldReverbBehind)
{
    // One processor serves both passes, because leftovers from earlier rendering are exactly what
    // is being looked for.
    auto processor = preparedProcessor({{"TAIL_ID", 300}, {"MIX_ID", 100}});
    juce::AudioBuffer<float> silence(2, 2 * kLatency + samples(600.0));
    silence.clear();
    for (const float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode == 0.0f ? "back to 4096" : "back to ZERO");
        set(*processor, "LATENCY_ID", mode);
        (void)render(*processor, silence, kBlock);
        // The render stops with the noise, so its tail is still due when the mode changes. The 200
        // ms are 4410 samples, just above the latency of 4096, so the last 314 samples already
        // carry reverb for the check below.
        const auto sound = render(*processor, noise(2, samples(200.0), 0.5f, 41), kBlock);
        EXPECT_GT(energy(sound.getReadPointer(0), 0, sound.getNumSamples()), 0.0);
        set(*processor, "LATENCY_ID", 1.0f - mode);
        (void)render(*processor, silence, kBlock);
        set(*processor, "LATENCY_ID", mode);
        // The comparison is with exactly zero, so even a very faint remainder of the old sound
        // fails.
        const auto after = render(*processor, silence, kBlock);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(energy(after.getReadPointer(channel), 0, after.getNumSamples()), 0.0);
    }
}
