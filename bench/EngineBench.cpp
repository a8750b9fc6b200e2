// Cost of the whole processor as a host sees it: 60 s (or --seconds=N) of stereo noise at 48 and 96 kHz in host
// blocks of 64 and 512 samples, 5 s tail, effects off and Shimmer, Detune and Ducker all on. Reported: the
// average CPU per second of audio and the distribution of block times (median, 99.9th percentile, maximum) as a
// fraction of the block's real-time budget. In the same run zita-convolver convolves the same audio with the same
// impulse response at partition size 2048 as the reference for the average, and our two convolvers run alone on
// that audio.
//   ./build/bench/brimvale_bench --benchmark_filter=Engine [--seconds=20]
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include "BenchOptions.h"
#include "PluginProcessor.h"
#include "RandomSignal.h"
#include "TemporaryHome.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sched.h>
#include <vector>

namespace
{
constexpr int kPartition = 2048;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int programmeLength(double rate)
{
    return int(rate) * BenchOptions::programmeSeconds;
}

// The same stereo noise for every contender at a rate, made once per rate.
const juce::AudioBuffer<float>& programme(double rate)
{
    static std::map<int, juce::AudioBuffer<float>> audio;
    auto& buffer = audio[int(rate)];
    const int length = programmeLength(rate);
    if (buffer.getNumSamples() != length)
    {
        buffer.setSize(2, length);
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto noise = randomSignal(size_t(length), unsigned(channel + 1));
            for (int i = 0; i < length; ++i)
                buffer.setSample(channel, i, 0.25f * float(noise[size_t(i)]));
        }
    }
    return buffer;
}

void setParameter(Template01AudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterManager.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

std::unique_ptr<Template01AudioProcessor> preparedProcessor(double rate, int hostBlock, bool effectsOn)
{
    auto processor = std::make_unique<Template01AudioProcessor>();
    setParameter(*processor, "TAIL_ID", 5000);
    if (effectsOn)
        for (const char* id : {"SHIMMER_ID", "DETUNE_ID", "DUCKER_ID"})
            setParameter(*processor, id, 50);
    processor->prepareToPlay(rate, hostBlock);
    // The parameters reach the engine in the first block; let the response they ask for be built before timing.
    juce::AudioBuffer<float> silence(2, hostBlock);
    silence.clear();
    juce::MidiBuffer midi;
    processor->processBlock(silence, midi);
    processor->engine.getReverbRoom().waitUntilIdle(60000);
    return processor;
}

struct Timing
{
    double seconds = 0.0;
    std::vector<double> blockSeconds;

    // The q-quantile of the block times (0.5 the median, 1 the maximum).
    double quantile(double q) const
    {
        std::vector<double> sorted = blockSeconds;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
        return sorted[index];
    }
};

// Our processor in real-time mode, block by block as a host calls it.
Timing runProcessor(Template01AudioProcessor& processor, double rate, int hostBlock)
{
    const auto& audio = programme(rate);
    const int length = audio.getNumSamples();
    juce::AudioBuffer<float> block(2, hostBlock);
    juce::MidiBuffer midi;
    const auto load = [&](int start)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom(channel, 0, audio, channel, start, hostBlock);
    };
    Timing timing;
    timing.blockSeconds.reserve(size_t(length / hostBlock));
    // The first second plays untimed: after preparing and building the response every cache is cold, and the
    // figures are about playing, as a host does for minutes.
    for (int start = 0; start + hostBlock <= std::min(length, int(rate)); start += hostBlock)
    {
        load(start);
        processor.processBlock(block, midi);
    }
    for (int start = 0; start + hostBlock <= length; start += hostBlock)
    {
        load(start);
        const auto blockStart = Clock::now();
        processor.processBlock(block, midi);
        const double elapsed = secondsSince(blockStart);
        timing.seconds += elapsed;
        timing.blockSeconds.push_back(elapsed);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    return timing;
}

// zita-convolver with the processor's own impulse response, one partition size of 2048, processing in the
// calling thread (sync), so the time is all on this thread as ours is.
double runZita(const std::vector<double>& left, const std::vector<double>& right, double rate)
{
    const auto& audio = programme(rate);
    Convproc convolver;
    const auto length = uint32_t(left.size());
    if (convolver.configure(2, 2, length, kPartition, kPartition, kPartition, 0.0f) != 0)
        return -1.0;
    std::vector<float> irLeft(left.begin(), left.end()), irRight(right.begin(), right.end());
    convolver.impdata_create(0, 0, 1, irLeft.data(), 0, int32_t(length));
    convolver.impdata_create(1, 1, 1, irRight.data(), 0, int32_t(length));
    convolver.start_process(0, SCHED_OTHER);

    double seconds = 0.0;
    for (int start = 0; start + kPartition <= audio.getNumSamples(); start += kPartition)
    {
        for (int channel = 0; channel < 2; ++channel)
            std::copy_n(audio.getReadPointer(channel, start), kPartition, convolver.inpdata(uint32_t(channel)));
        const auto blockStart = Clock::now();
        convolver.process(true);
        seconds += secondsSince(blockStart);
        benchmark::DoNotOptimize(convolver.outdata(0));
    }
    convolver.stop_process();
    convolver.cleanup();
    return seconds;
}

// The engine's two convolvers alone, per sample as the chain drives them (the whole programme as one block).
double runOurConvolvers(Template01AudioProcessor& processor, double rate)
{
    const auto& audio = programme(rate);
    auto& room = processor.engine.getReverbRoom();
    Brimvale::Reverb::BlockAccess reverb(room, true);
    const auto start = Clock::now();
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        double l = double(left[i]), r = double(right[i]);
        reverb.process(l, r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    return secondsSince(start);
}

// Arguments: sample rate, host block size, effects (0 off, 1 Shimmer + Detune + Ducker on).
void BM_EngineAsHostPlays(benchmark::State& state)
{
    const TemporaryHome home; // the reverb's log files stay out of the user's folders
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = double(state.range(0));
    const int hostBlock = int(state.range(1));
    const bool effectsOn = state.range(2) != 0;
    auto processor = preparedProcessor(rate, hostBlock, effectsOn);

    std::vector<double> irLeft, irRight;
    processor->engine.getReverbRoom().copyImpulseResponse(irLeft, irRight);

    Timing ours;
    double zita = 0.0, convolvers = 0.0;
    for (auto _ : state)
    {
        ours = runProcessor(*processor, rate, hostBlock);
        zita = runZita(irLeft, irRight, rate);
        convolvers = runOurConvolvers(*processor, rate);
        state.SetIterationTime(ours.seconds);
    }

    const double audioSeconds = double(programme(rate).getNumSamples()) / rate;
    const double budget = hostBlock / rate;
    state.SetLabel(effectsOn ? "shimmer+detune+ducker" : "effects off");
    state.counters["cpu_per_s"] = ours.seconds / audioSeconds;
    state.counters["zita_cpu_per_s"] = zita / audioSeconds;
    state.counters["ratio_ours_zita"] = ours.seconds / zita;
    state.counters["ratio_convolvers_zita"] = convolvers / zita;
    state.counters["block_median"] = ours.quantile(0.5) / budget;
    state.counters["block_p99.9"] = ours.quantile(0.999) / budget;
    state.counters["block_max"] = ours.quantile(1.0) / budget;
    state.counters["budget_us"] = budget * 1e6;
}
BENCHMARK(BM_EngineAsHostPlays)
    ->ArgsProduct({{48000, 96000}, {64, 512}, {0, 1}})
    ->ArgNames({"rate", "block", "effects"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
} // namespace

// Heap memory of one plug-in instance (processor, engine, reverb), prepared at 48 kHz for 64-sample blocks with
// its first response built, measured.
void reportMemoryPerInstance()
{
    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto heapInUse = []
    {
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const size_t before = heapInUse();
    auto processor = preparedProcessor(48000.0, 64, true);
    const size_t measured = heapInUse() - before;
    std::printf("Memory per plug-in instance at 48 kHz: %.1f MiB\n", double(measured) / (1024.0 * 1024.0));
}
