// Cost of the whole processor as a host sees it: 60 s of stereo audio at 48 kHz with a 5 s tail in blocks of
// 64 samples, effects off and Shimmer, Detune and Ducker on, with the worst single block; beside it, in the same
// run, zita-convolver convolving the same audio with the same impulse response at partition size 2048, and our
// two convolvers alone on that audio.
//   ./build/bench/brimvale_bench --benchmark_filter=Engine
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include "PluginProcessor.h"
#include "RandomSignal.h"
#include "TemporaryHome.h"

#include <chrono>
#include <memory>
#include <sched.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 60;
constexpr int kLength = int(kRate) * kSeconds;
constexpr int kHostBlock = 64;
constexpr int kPartition = 2048;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same minute of stereo noise for every contender.
const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> audio = []
    {
        juce::AudioBuffer<float> buffer(2, kLength);
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto noise = randomSignal(size_t(kLength), unsigned(channel + 1));
            for (int i = 0; i < kLength; ++i)
                buffer.setSample(channel, i, 0.25f * float(noise[size_t(i)]));
        }
        return buffer;
    }();
    return audio;
}

void setParameter(Template01AudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterManager.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

std::unique_ptr<Template01AudioProcessor> preparedProcessor(bool effectsOn)
{
    auto processor = std::make_unique<Template01AudioProcessor>();
    setParameter(*processor, "TAIL_ID", 5000);
    if (effectsOn)
        for (const char* id : {"SHIMMER_ID", "DETUNE_ID", "DUCKER_ID"})
            setParameter(*processor, id, 50);
    processor->prepareToPlay(kRate, kHostBlock);
    processor->engine.reverbRoom.waitUntilIdle(60000);
    return processor;
}

struct Timing
{
    double seconds = 0.0;
    double worstBlockSeconds = 0.0;
};

// Our processor in real-time mode, block by block as a host calls it.
Timing runProcessor(Template01AudioProcessor& processor)
{
    juce::AudioBuffer<float> block(2, kHostBlock);
    juce::MidiBuffer midi;
    Timing timing;
    for (int start = 0; start < kLength; start += kHostBlock)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom(channel, 0, programme(), channel, start, kHostBlock);
        const auto blockStart = Clock::now();
        processor.processBlock(block, midi);
        const double elapsed = secondsSince(blockStart);
        timing.seconds += elapsed;
        timing.worstBlockSeconds = std::max(timing.worstBlockSeconds, elapsed);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    return timing;
}

// zita-convolver with the processor's own impulse response, one partition size of 2048, processing in the
// calling thread (sync), so the time is all on this thread as ours is.
double runZita(const std::vector<double>& left, const std::vector<double>& right)
{
    Convproc convolver;
    const auto length = uint32_t(left.size());
    if (convolver.configure(2, 2, length, kPartition, kPartition, kPartition, 0.0f) != 0)
        return -1.0;
    std::vector<float> irLeft(left.begin(), left.end()), irRight(right.begin(), right.end());
    convolver.impdata_create(0, 0, 1, irLeft.data(), 0, int32_t(length));
    convolver.impdata_create(1, 1, 1, irRight.data(), 0, int32_t(length));
    convolver.start_process(0, SCHED_OTHER);

    double seconds = 0.0;
    for (int start = 0; start + kPartition <= kLength; start += kPartition)
    {
        for (int channel = 0; channel < 2; ++channel)
            std::copy_n(programme().getReadPointer(channel, start), kPartition, convolver.inpdata(uint32_t(channel)));
        const auto blockStart = Clock::now();
        convolver.process(true);
        seconds += secondsSince(blockStart);
        benchmark::DoNotOptimize(convolver.outdata(0));
    }
    convolver.stop_process();
    convolver.cleanup();
    return seconds;
}

// The engine's two convolvers alone, per sample as the chain drives them.
double runOurConvolvers(Template01AudioProcessor& processor)
{
    auto& room = processor.engine.reverbRoom;
    const auto start = Clock::now();
    const float* left = programme().getReadPointer(0);
    const float* right = programme().getReadPointer(1);
    for (int i = 0; i < kLength; ++i)
    {
        double l = double(left[i]), r = double(right[i]);
        room.convolverLeft.process(l);
        room.convolverRight.process(r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    return secondsSince(start);
}

void BM_EngineMinuteAt48k(benchmark::State& state)
{
    const TemporaryHome home; // the reverb's log files stay out of the user's folders
    const juce::ScopedJuceInitialiser_GUI juce;
    const bool effectsOn = state.range(0) != 0;
    auto processor = preparedProcessor(effectsOn);

    std::vector<double> irLeft, irRight;
    processor->engine.reverbRoom.copyImpulseResponse(irLeft, irRight);

    Timing ours;
    double zita = 0.0, convolvers = 0.0;
    for (auto _ : state)
    {
        ours = runProcessor(*processor);
        zita = runZita(irLeft, irRight);
        convolvers = runOurConvolvers(*processor);
        state.SetIterationTime(ours.seconds);
    }

    state.SetLabel(effectsOn ? "shimmer+detune+ducker" : "effects off");
    state.counters["realtime_x"] = kSeconds / ours.seconds;
    state.counters["worst_block_us"] = ours.worstBlockSeconds * 1e6;
    state.counters["block_budget_us"] = kHostBlock / kRate * 1e6;
    state.counters["zita_s"] = zita;
    state.counters["our_convolvers_s"] = convolvers;
    state.counters["ratio_ours_zita"] = ours.seconds / zita;
    state.counters["ratio_convolvers_zita"] = convolvers / zita;
}
BENCHMARK(BM_EngineMinuteAt48k)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("effects")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
} // namespace
