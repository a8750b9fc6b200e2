// The tail the processor reports to its host: long enough that a host which stops feeding a silent plug-in, or
// ends a bounce, after it cuts nothing audible, and not so long that it renders seconds of silence; followed as
// the tail and the pre-delay change, with the host told on its message thread.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "MessagePump.h"
#include "ProcessorSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace ProcessorSupport;

namespace
{
constexpr int kLatency = Template01AudioProcessor::kLatencySamples;

struct Setting
{
    const char* id;
    float value;
};

// Counts the reports that the plug-in's state changed, and where they arrived.
struct ChangeReports : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.nonParameterStateChanged)
            return;
        ++count;
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }
    int count = 0;
    bool onMessageThread = true;
};

// The default tail a processor prepared at 96 kHz reports.
double fresh96k()
{
    auto processor = makeProcessor();
    processor->prepareToPlay(96000.0, 512);
    return processor->getTailLengthSeconds();
}

// The last sample, counted from the end of the input and with the latency taken off, where the output is still
// within 120 dB of its loudest.
double ringSeconds(const juce::AudioBuffer<float>& output, int inputEnd, double rate)
{
    float peak = 0.0f;
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        peak = std::max(peak, output.getMagnitude(channel, 0, output.getNumSamples()));
    int last = 0;
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (std::abs(output.getSample(channel, i)) > peak * 1e-6f)
                last = std::max(last, i);
    return (last - kLatency - inputEnd) / rate;
}
} // namespace

TEST(TailLength, IsTheTailAndPreDelayPlusTheEffectsFollowedFromAnyThread)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    const double defaults = processor->getTailLengthSeconds();
    EXPECT_GT(defaults, 2.5);
    EXPECT_LT(defaults, 2.5 + 0.2) << "the effects add a fraction of a second";
    const double effects = defaults - 2.5;

    struct Case
    {
        float tailMs, preDelayMs;
    };
    for (const auto& c : {Case{5000, 1000}, Case{0, 0}, Case{1234, 250}, Case{2500, 0}})
    {
        // Automation arrives on the host's threads; the value is there for any thread as soon as it is set.
        std::thread host(
            [&]
            {
                set(*processor, "TAIL_ID", c.tailMs);
                set(*processor, "PREDELAY_ID", c.preDelayMs);
            });
        host.join();
        EXPECT_NEAR(processor->getTailLengthSeconds(), double(c.tailMs + c.preDelayMs) / 1000.0 + effects, 1e-9)
            << c.tailMs << " ms tail, " << c.preDelayMs << " ms pre-delay";
    }

    // The Shimmer's frame is a fixed number of samples, so it lasts longer at a low rate.
    processor->prepareToPlay(22050.0, 512);
    EXPECT_GT(processor->getTailLengthSeconds(), defaults);
    EXPECT_LT(processor->getTailLengthSeconds(), defaults + 0.1);
}

TEST(TailLength, AnEditIsReportedButNotAutomationARestoreOrPreparation)
{
    auto processor = makeProcessor();
    ChangeReports reports;
    processor->addListener(&reports);
    processor->prepareToPlay(96000.0, 512);
    const auto saved = saveState(*processor);

    set(*processor, "MIX_ID", 80);
    pumpMessagesFor(50);
    EXPECT_EQ(reports.count, 0) << "nothing that leaves the tail alone";

    // The host's automation arrives on its own threads: reporting it would mark the project modified while it
    // plays. The host asks for the tail when it needs it.
    std::thread automation([&] { set(*processor, "TAIL_ID", 4000); });
    automation.join();
    pumpMessagesFor(50);
    EXPECT_EQ(reports.count, 0) << "automation";
    EXPECT_NEAR(processor->getTailLengthSeconds(), fresh96k() + 1.5, 1e-9);

    // An edit in the editor, on the message thread.
    set(*processor, "TAIL_ID", 3000);
    set(*processor, "PREDELAY_ID", 200);
    pumpMessagesFor(50);
    EXPECT_EQ(reports.count, 1) << "edits close together make one report";
    EXPECT_TRUE(reports.onMessageThread);

    restoreState(*processor, saved);
    processor->prepareToPlay(44100.0, 512);
    pumpMessagesFor(50);
    EXPECT_EQ(reports.count, 1) << "a restore or preparation";
    auto fresh = makeProcessor();
    fresh->prepareToPlay(44100.0, 512);
    EXPECT_EQ(processor->getTailLengthSeconds(), fresh->getTailLengthSeconds()) << "the restored tail at the new rate";

    processor->removeListener(&reports);
}

TEST(TailLength, NoOutputOutlastsItAndItIsNotMuchLonger)
{
    // Offline, so every response is in place before the impulse reaches it. The square curve keeps the response
    // at full level up to its end, so the measured ring ends where the response and the effects end.
    struct Case
    {
        const char* name;
        double rate;
        bool squareCurve;
        std::initializer_list<Setting> settings;
    };
    const Case cases[] = {
        {"defaults", 48000.0, false, {{"MIX_ID", 100}}},
        {"square, long pre-delay",
         48000.0,
         true,
         {{"MIX_ID", 100}, {"CURVE_ID", 2}, {"TAIL_ID", 1500}, {"PREDELAY_ID", 600}}},
        {"every effect at its longest, low rate",
         22050.0,
         true,
         {{"MIX_ID", 100},
          {"CURVE_ID", 2},
          {"TAIL_ID", 800},
          {"PREDELAY_ID", 300},
          {"SHIMMER_ID", 100},
          {"SHIMMER_LO_ID", 100},
          {"SHIMMER_HI_ID", 100},
          {"SOURCE_ID", 0},
          {"DETUNE_ID", 100},
          {"DETUNE_WOW_ID", 100},
          {"DETUNE_SHAKE_ID", 100},
          {"DETUNE_SPEED_ID", 0},
          {"HPF_ID", 20},
          {"LPF_ID", 20000},
          {"OUTPUT_ID", 48}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto processor = makeProcessor();
        for (const auto& s : c.settings)
            set(*processor, s.id, s.value);
        processor->setNonRealtime(true);
        processor->prepareToPlay(c.rate, 512);
        const double reported = processor->getTailLengthSeconds();

        // A burst of noise rather than one impulse, so the Shimmer's frames all carry sound.
        const int burst = int(0.05 * c.rate);
        auto input = impulse(kLatency + burst + int((reported + 0.5) * c.rate), 0);
        juce::Random random(7);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < burst; ++i)
                input.setSample(channel, i, random.nextFloat() * 2.0f - 1.0f);
        const auto output = render(*processor, input, 512);

        const double measured = ringSeconds(output, burst, c.rate);
        EXPECT_LE(measured, reported);
        if (c.squareCurve)
        {
            EXPECT_GT(measured, reported - 0.15) << "honest: the square response rings nearly to the end";
        }
    }
}
