// Cost of the whole processor as a host sees it: 60 s (or --seconds=N) of stereo noise at 48 and 96 kHz in host
// blocks of 64 and 512 samples, 5 s tail, effects off and Shimmer, Detune and Ducker all on. Reported: the
// average CPU per second of audio and the distribution of block times (median, 99.9th percentile, maximum) as a
// fraction of the block's real-time budget. In the same run zita-convolver convolves the same audio with the same
// impulse response at partition size 2048 as the reference for the average, and our two convolvers run alone on
// that audio. Block times are wall-clock (what a host sees); block_max_cpu is the longest block in this thread's
// CPU time, which leaves out the time other processes took the core from us on a shared machine.
//   ./build/bench/brimvale_bench --benchmark_filter=Engine [--seconds=20]
//
// BM_EngineIdle: the same instance on noise, then on silence once everything has decayed; the ratio of the two
// costs is what an idle bus costs. BM_EngineScale: many differently set instances in one thread at 48 kHz in
// 128-sample blocks, as a host with many tracks runs them; reports the most instances one core plays without a
// block over its budget.
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include "BenchOptions.h"
#include "PluginProcessor.h"
#include "RandomSignal.h"
#include "TemporaryHome.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <ctime>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr int kPartition = 2048;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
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
    auto* parameter = processor.getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

using Settings = std::vector<std::pair<const char*, float>>;

Settings benchmarkSettings(bool effectsOn)
{
    Settings settings{{"TAIL_ID", float(Brimvale::kLongestTailMs)}};
    if (effectsOn)
        for (const char* id : {"SHIMMER_ID", "DETUNE_ID", "DUCKER_ID"})
            settings.emplace_back(id, 50.0f);
    return settings;
}

std::unique_ptr<Template01AudioProcessor> preparedProcessor(double rate, int hostBlock, const Settings& settings)
{
    auto processor = std::make_unique<Template01AudioProcessor>();
    for (const auto& [id, value] : settings)
        setParameter(*processor, id, value);
    processor->prepareToPlay(rate, hostBlock);
    // The parameters reach the engine in the first block; let the response they ask for be built before timing.
    juce::AudioBuffer<float> silence(2, hostBlock);
    silence.clear();
    juce::MidiBuffer midi;
    processor->processBlock(silence, midi);
    processor->waitForReverb(60000);
    return processor;
}

std::unique_ptr<Template01AudioProcessor> preparedProcessor(double rate, int hostBlock, bool effectsOn)
{
    return preparedProcessor(rate, hostBlock, benchmarkSettings(effectsOn));
}

struct Timing
{
    double seconds = 0.0;
    std::vector<double> blockSeconds;
    double longestBlockCpuSeconds = 0.0;

    // The q-quantile of the block times (0.5 the median, 1 the maximum).
    double quantile(double q) const
    {
        std::vector<double> sorted = blockSeconds;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
        return sorted[index];
    }
};

// Our processor in real-time mode, block by block as a host calls it: `seconds` of the audio (all of it when 0),
// or of silence.
Timing runProcessor(Template01AudioProcessor& processor, double rate, int hostBlock, bool silence = false,
                    double seconds = 0.0, bool measureCpu = true)
{
    const auto& audio = programme(rate);
    const int length = seconds > 0.0 ? int(seconds * rate) : audio.getNumSamples();
    juce::AudioBuffer<float> block(2, hostBlock);
    juce::MidiBuffer midi;
    const auto load = [&](int start)
    {
        if (silence)
            return block.clear();
        start %= audio.getNumSamples() - hostBlock;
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
        const double cpuStart = measureCpu ? threadCpuSeconds() : 0.0;
        const auto blockStart = Clock::now();
        processor.processBlock(block, midi);
        const double elapsed = secondsSince(blockStart);
        if (measureCpu)
            timing.longestBlockCpuSeconds = std::max(timing.longestBlockCpuSeconds, threadCpuSeconds() - cpuStart);
        timing.seconds += elapsed;
        timing.blockSeconds.push_back(elapsed);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    return timing;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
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

// zita-convolver partitioned non-uniformly from 64 to 8192 samples (latency 64) on the same response, in blocks
// of 64: the zero-latency mode's reference. Its partitions past the first run on threads of its own, which the
// calling thread waits for (sync) only when their output falls due, so its cost is the whole process's CPU time
// (our instance's worker threads sleep meanwhile).
double runZitaNonUniform(const std::vector<double>& left, const std::vector<double>& right, double rate)
{
    constexpr int quantum = 64;
    const auto& audio = programme(rate);
    Convproc convolver;
    const auto length = uint32_t(left.size());
    if (convolver.configure(2, 2, length, quantum, quantum, 8192, 0.0f) != 0)
        return -1.0;
    std::vector<float> irLeft(left.begin(), left.end()), irRight(right.begin(), right.end());
    convolver.impdata_create(0, 0, 1, irLeft.data(), 0, int32_t(length));
    convolver.impdata_create(1, 1, 1, irRight.data(), 0, int32_t(length));
    convolver.start_process(0, SCHED_OTHER);

    const double start = processCpuSeconds();
    for (int offset = 0; offset + quantum <= audio.getNumSamples(); offset += quantum)
    {
        for (int channel = 0; channel < 2; ++channel)
            std::copy_n(audio.getReadPointer(channel, offset), quantum, convolver.inpdata(uint32_t(channel)));
        convolver.process(true);
        benchmark::DoNotOptimize(convolver.outdata(0));
    }
    const double seconds = processCpuSeconds() - start;
    convolver.stop_process();
    convolver.cleanup();
    return seconds;
}

// The engine's two convolvers alone, per sample as the chain drives them (the whole programme as one block).
double runOurConvolvers(Template01AudioProcessor& processor, double rate)
{
    const auto& audio = programme(rate);
    auto& room = processor.getReverbRoom();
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

// Arguments: sample rate, host block size, effects (0 off, 1 Shimmer + Detune + Ducker on), latency (0: 4096,
// 1: ZERO). At zero latency the reference is zita-convolver non-uniform from 64 (ratio_ours_zita); its uniform
// 2048 is still measured as zita_uniform_cpu_per_s.
void BM_EngineAsHostPlays(benchmark::State& state)
{
    const TemporaryHome home; // anything written stays out of the user's folders
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = double(state.range(0));
    const int hostBlock = int(state.range(1));
    const bool effectsOn = state.range(2) != 0;
    const bool zeroLatency = state.range(3) != 0;
    auto settings = benchmarkSettings(effectsOn);
    if (zeroLatency)
        settings.emplace_back("LATENCY_ID", 1.0f);
    auto processor = preparedProcessor(rate, hostBlock, settings);

    std::vector<double> irLeft, irRight;
    processor->getEngine().getReverbRoom().copyImpulseResponse(irLeft, irRight);

    Timing ours;
    double zita = 0.0, zitaUniform = 0.0, convolvers = 0.0;
    for (auto _ : state)
    {
        ours = runProcessor(*processor, rate, hostBlock);
        zitaUniform = runZita(irLeft, irRight, rate);
        zita = zeroLatency ? runZitaNonUniform(irLeft, irRight, rate) : zitaUniform;
        convolvers = runOurConvolvers(*processor, rate);
        state.SetIterationTime(ours.seconds);
    }

    const double audioSeconds = double(programme(rate).getNumSamples()) / rate;
    const double budget = hostBlock / rate;
    state.SetLabel(std::string(effectsOn ? "shimmer+detune+ducker" : "effects off") +
                   (zeroLatency ? ", ZERO vs zita 64...8192" : ", 4096 vs zita 2048"));
    state.counters["cpu_per_s"] = ours.seconds / audioSeconds;
    state.counters["zita_cpu_per_s"] = zita / audioSeconds;
    state.counters["zita_uniform_cpu_per_s"] = zitaUniform / audioSeconds;
    state.counters["ratio_ours_zita"] = ours.seconds / zita;
    state.counters["ratio_convolvers_zita"] = convolvers / zita;
    state.counters["block_median"] = ours.quantile(0.5) / budget;
    state.counters["block_p99.9"] = ours.quantile(0.999) / budget;
    state.counters["block_max"] = ours.quantile(1.0) / budget;
    state.counters["block_max_cpu"] = ours.longestBlockCpuSeconds / budget;
    state.counters["budget_us"] = budget * 1e6;
}
BENCHMARK(BM_EngineAsHostPlays)
    ->ArgsProduct({{48000, 96000}, {64, 512}, {0, 1}, {0, 1}})
    ->ArgNames({"rate", "block", "effects", "zero"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Arguments as BM_EngineAsHostPlays. The instance plays the noise (timed), then 10 s of silence untimed, in which
// even the longest tail dies away, then the programme's length of silence, timed.
void BM_EngineIdle(benchmark::State& state)
{
    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = double(state.range(0));
    const int hostBlock = int(state.range(1));
    const bool effectsOn = state.range(2) != 0;
    auto processor = preparedProcessor(rate, hostBlock, effectsOn);

    Timing noise, silence;
    for (auto _ : state)
    {
        // Without the thread-CPU clock between blocks, a system call whose own cost would stand out beside an idle
        // block's.
        noise = runProcessor(*processor, rate, hostBlock, false, 0.0, false);
        runProcessor(*processor, rate, hostBlock, true, 10.0, false);
        silence = runProcessor(*processor, rate, hostBlock, true, 0.0, false);
        state.SetIterationTime(silence.seconds);
    }

    const double audioSeconds = double(programme(rate).getNumSamples()) / rate;
    state.SetLabel(effectsOn ? "shimmer+detune+ducker" : "effects off");
    state.counters["noise_cpu_per_s"] = noise.seconds / audioSeconds;
    state.counters["silence_cpu_per_s"] = silence.seconds / audioSeconds;
    state.counters["ratio_silence_noise"] = silence.seconds / noise.seconds;
    state.counters["silence_block_max"] = silence.quantile(1.0) / (hostBlock / rate);
}
BENCHMARK(BM_EngineIdle)
    ->ArgsProduct({{48000, 96000}, {64, 512}, {0, 1}})
    ->ArgNames({"rate", "block", "effects"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Settings of the i-th instance of a large project: every one differs in mix, tail, tone, seed, pre-delay,
// filters and width, and with effects on in the amounts of Shimmer, Detune and Ducker.
Settings projectTrackSettings(int i, bool effectsOn)
{
    Settings settings{{"MIX_ID", float(20 + (i * 13) % 60)},
                      {"TAIL_ID", float(800 + (i * 977) % 4200)},
                      {"TYPE_ID", float(i % 5)},
                      {"RANDOM_ID", float(i % 100)},
                      {"PREDELAY_ID", float((i * 37) % 250)},
                      {"HPF_ID", float(20 + (i * 53) % 300)},
                      {"LPF_ID", float(4000 + (i * 1231) % 16000)},
                      {"WIDTH_ID", float(40 + (i * 17) % 61)}};
    if (effectsOn)
        for (const char* id : {"SHIMMER_ID", "DETUNE_ID", "DUCKER_ID"})
            settings.emplace_back(id, float(30 + (i * 11 + int(settings.size()) * 7) % 60));
    return settings;
}

// Whether `count` of the instances play `seconds` of audio in one thread, each block within its budget, by
// the wall clock and by this thread's CPU time (which leaves out what other processes took from us). Each
// instance plays its own part of the programme, as the tracks of a project do.
struct ScaleTrial
{
    bool withinBudget = false, withinBudgetCpu = false;
};

ScaleTrial playTogether(std::vector<std::unique_ptr<Template01AudioProcessor>>& instances,
                        std::vector<juce::AudioBuffer<float>>& blocks, int count, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 128;
    const auto& audio = programme(rate);
    const double budget = hostBlock / rate;
    juce::MidiBuffer midi;
    double longest = 0.0, longestCpu = 0.0;
    const int length = int(seconds * rate);
    for (int start = 0; start + hostBlock <= length; start += hostBlock)
    {
        for (int i = 0; i < count; ++i)
        {
            const int offset = (start + i * 48013) % (audio.getNumSamples() - hostBlock);
            for (int channel = 0; channel < 2; ++channel)
                blocks[size_t(i)].copyFrom(channel, 0, audio, channel, offset, hostBlock);
        }
        const double cpuStart = threadCpuSeconds();
        const auto blockStart = Clock::now();
        for (int i = 0; i < count; ++i)
            instances[size_t(i)]->processBlock(blocks[size_t(i)], midi);
        const double elapsed = secondsSince(blockStart);
        benchmark::DoNotOptimize(blocks[0].getReadPointer(0));
        longestCpu = std::max(longestCpu, threadCpuSeconds() - cpuStart);
        longest = std::max(longest, elapsed);
    }
    return {longest <= budget, longestCpu <= budget};
}

// Argument: effects (0 off, 1 on). Doubles the instance count until a block misses its budget, then bisects.
// Each count plays 1 s untimed and then --seconds of audio (at most 10), up to three times.
void BM_EngineScale(benchmark::State& state)
{
    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const bool effectsOn = state.range(0) != 0;
    const double seconds = std::min(10, BenchOptions::programmeSeconds);
    constexpr int maximum = 256;
    std::vector<std::unique_ptr<Template01AudioProcessor>> instances;
    std::vector<juce::AudioBuffer<float>> blocks;

    const auto largestWithin = [&](bool byCpu)
    {
        const auto fits = [&](int count)
        {
            while (int(instances.size()) < count)
            {
                instances.push_back(
                    preparedProcessor(48000.0, 128, projectTrackSettings(int(instances.size()), effectsOn)));
                blocks.emplace_back(2, 128);
            }
            // On a shared machine another process can take the core for longer than a block now and then: a
            // count fits when one of three tries keeps every block within its budget.
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                playTogether(instances, blocks, count, 1.0);
                const auto trial = playTogether(instances, blocks, count, seconds);
                if (byCpu ? trial.withinBudgetCpu : trial.withinBudget)
                    return true;
            }
            return false;
        };
        int good = 0, bad = 1;
        while (bad <= maximum && fits(bad))
            good = std::exchange(bad, bad * 2);
        while (bad - good > 1)
        {
            const int middle = (good + bad) / 2;
            (fits(middle) ? good : bad) = middle;
        }
        return good;
    };

    int byWallClock = 0, byCpu = 0;
    for (auto _ : state)
    {
        byWallClock = largestWithin(false);
        byCpu = largestWithin(true);
    }
    state.SetLabel(effectsOn ? "shimmer+detune+ducker" : "effects off");
    state.counters["max_instances"] = byWallClock;
    state.counters["max_instances_cpu"] = byCpu;
}
BENCHMARK(BM_EngineScale)->Arg(0)->Arg(1)->ArgNames({"effects"})->Unit(benchmark::kSecond)->Iterations(1);

// The change of the given round: tail and seed, or flip.
void changeForRound(Template01AudioProcessor& processor, bool flip, int round)
{
    if (flip)
        return setParameter(processor, "FLIP_ID", 1.0f);
    setParameter(processor, "TAIL_ID", round % 2 == 0 ? 2500.0f : 3200.0f);
    setParameter(processor, "RANDOM_ID", float(round % 100));
}

// Sixteen instances played in real time in one thread (blocks of 256 at 48 kHz, paced to a sound card's
// schedule), all changed at once, as a preset applied to a 16-track session. Argument: what changes, the tail and
// the seed (0, a change the convolvers switch to) or flip (1, one they fade to). Beside each instance plays a
// twin with the same settings, input and history that is not changed: its output is the old response's
// continuation, and the change is heard at the first output sample of the changed instance that differs from the
// twin's. Reported, in ms after the change (the start of the block that carries it): the latest of the 16
// publishes (the pass done, seen by a thread that looks every 0.1 ms), the earliest and the latest instance's
// first differing sample (each instance's is printed too), and when the last crossing was over; the process's
// CPU time from the change to the last publish (the passes' work, and their waits where they spin); and the
// longest block, before and after the change, as a fraction of its real-time budget. Their passes share the
// helper pool; no block waits for one.
void BM_EngineSixteenChangeAtOnce(benchmark::State& state)
{
    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr int count = 16, block = 256;
    constexpr double rate = 48000.0;
    const bool flip = state.range(0) != 0;
    std::vector<juce::AudioBuffer<float>> blocks(count, juce::AudioBuffer<float>(2, block)),
        twinBlocks(count, juce::AudioBuffer<float>(2, block));
    const auto& audio = programme(rate);
    const double budget = block / rate;
    juce::MidiBuffer midi;
    double publishedMs = 0.0, crossedMs = 0.0, passCpuMs = 0.0, longestBefore = 0.0, longestAfter = 0.0;
    std::vector<double> heardMs(count, 0.0), publishedEach(count, 0.0);
    int round = 0;
    for (auto _ : state)
    {
        // Every round from new instances, so that each twin has its instance's very history.
        state.PauseTiming();
        std::vector<std::unique_ptr<Template01AudioProcessor>> instances, twins;
        for (int i = 0; i < count; ++i)
        {
            instances.push_back(preparedProcessor(rate, block, projectTrackSettings(i, false)));
            twins.push_back(preparedProcessor(rate, block, projectTrackSettings(i, false)));
        }
        state.ResumeTiming();
        auto due = Clock::now();
        std::vector<std::atomic<double>> published(count);
        for (auto& p : published)
            p = -1.0;
        std::vector<double> crossed(count, -1.0), heard(count, -1.0);
        // The change reaches an instance's reverb in its next block.
        std::vector<std::atomic<bool>> delivered(count);
        std::atomic<bool> changed{false}, watching{true};
        Clock::time_point changedAt;
        double cpuAtChange = 0.0;
        std::atomic<double> cpuAtLastPublish{0.0};
        std::thread watcher(
            [&]
            {
                while (watching)
                {
                    if (changed)
                    {
                        bool all = true;
                        for (int i = 0; i < count; ++i)
                        {
                            if (published[size_t(i)] < 0.0 && delivered[size_t(i)] &&
                                !instances[size_t(i)]->getReverbRoom().isRegenerating())
                                published[size_t(i)] = secondsSince(changedAt) * 1000.0;
                            all = all && published[size_t(i)] >= 0.0;
                        }
                        if (all && cpuAtLastPublish == 0.0)
                            cpuAtLastPublish = processCpuSeconds();
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        const int changeBlock = int(0.5 * rate) / block, blocksInAll = int(1.5 * rate) / block;
        for (int n = 0; n < blocksInAll; ++n)
        {
            if (n == changeBlock)
            {
                ++round;
                for (auto& instance : instances)
                    changeForRound(*instance, flip, round);
                changedAt = Clock::now();
                cpuAtChange = processCpuSeconds();
                changed = true;
            }
            const auto blockStart = Clock::now();
            for (int i = 0; i < count; ++i)
            {
                const int offset = (n * block + i * 4801) % (audio.getNumSamples() - block);
                for (int channel = 0; channel < 2; ++channel)
                    blocks[size_t(i)].copyFrom(channel, 0, audio, channel, offset, block);
                instances[size_t(i)]->processBlock(blocks[size_t(i)], midi);
                delivered[size_t(i)] = n >= changeBlock;
            }
            const double elapsed = secondsSince(blockStart);
            (n < changeBlock ? longestBefore : longestAfter) =
                std::max(n < changeBlock ? longestBefore : longestAfter, elapsed / budget);
            for (int i = 0; i < count; ++i)
            {
                const int offset = (n * block + i * 4801) % (audio.getNumSamples() - block);
                for (int channel = 0; channel < 2; ++channel)
                    twinBlocks[size_t(i)].copyFrom(channel, 0, audio, channel, offset, block);
                twins[size_t(i)]->processBlock(twinBlocks[size_t(i)], midi);
                if (n < changeBlock || heard[size_t(i)] >= 0.0)
                    continue;
                for (int k = 0; k < block && heard[size_t(i)] < 0.0; ++k)
                    for (int channel = 0; channel < 2; ++channel)
                        if (blocks[size_t(i)].getSample(channel, k) != twinBlocks[size_t(i)].getSample(channel, k))
                            heard[size_t(i)] = ((n - changeBlock) * block + k) / rate * 1000.0;
            }
            if (n >= changeBlock)
                for (int i = 0; i < count; ++i)
                {
                    auto& room = instances[size_t(i)]->getReverbRoom();
                    if (crossed[size_t(i)] < 0.0 && !room.isRegenerating() && !room.isCrossing())
                        crossed[size_t(i)] = secondsSince(changedAt) * 1000.0;
                }
            due += std::chrono::microseconds(int64_t(budget * 1e6));
            std::this_thread::sleep_until(due);
        }
        watching = false;
        watcher.join();
        const auto latest = [](double sofar, double value) { return std::max(sofar, value < 0.0 ? 1e9 : value); };
        for (int i = 0; i < count; ++i)
        {
            publishedEach[size_t(i)] = latest(publishedEach[size_t(i)], published[size_t(i)]);
            publishedMs = std::max(publishedMs, publishedEach[size_t(i)]);
            crossedMs = latest(crossedMs, crossed[size_t(i)]);
            heardMs[size_t(i)] = latest(heardMs[size_t(i)], heard[size_t(i)]);
        }
        passCpuMs = std::max(passCpuMs, (cpuAtLastPublish - cpuAtChange) * 1000.0);
    }
    std::printf("%s, ms after the change (the latest of the rounds), per instance:\n  heard:",
                flip ? "flip" : "tail+seed");
    for (double ms : heardMs)
        std::printf(" %.1f", ms);
    std::printf("\n  published:");
    for (double ms : publishedEach)
        std::printf(" %.1f", ms);
    std::printf("\n");
    state.counters["published_max_ms"] = publishedMs;
    state.counters["heard_min_ms"] = *std::min_element(heardMs.begin(), heardMs.end());
    state.counters["heard_max_ms"] = *std::max_element(heardMs.begin(), heardMs.end());
    state.counters["crossed_max_ms"] = crossedMs;
    state.counters["pass_cpu_ms"] = passCpuMs;
    state.counters["block_max_before"] = longestBefore;
    state.counters["block_max_after"] = longestAfter;
}
BENCHMARK(BM_EngineSixteenChangeAtOnce)->Arg(0)->Arg(1)->ArgNames({"flip"})->Unit(benchmark::kSecond)->Iterations(3);
} // namespace

// Heap memory of one plug-in instance (processor, engine, reverb), prepared at 48 and 96 kHz for 64-sample blocks
// with its first response built, measured, in either latency mode (ZERO keeps the other pair of convolvers too,
// silenced).
void reportMemoryPerInstance()
{
    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto heapInUse = []
    {
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    (void)AudioDev::HelperPool::shared();
    for (const bool zeroLatency : {false, true})
        for (double rate : {48000.0, 96000.0})
        {
            auto settings = benchmarkSettings(true);
            if (zeroLatency)
                settings.emplace_back("LATENCY_ID", 1.0f);
            const size_t before = heapInUse();
            auto processor = preparedProcessor(rate, 64, settings);
            const size_t measured = heapInUse() - before;
            std::printf("Memory per plug-in instance at %g kHz%s: %.1f MiB\n", rate / 1000.0,
                        zeroLatency ? " in ZERO" : "", double(measured) / (1024.0 * 1024.0));
        }
}
