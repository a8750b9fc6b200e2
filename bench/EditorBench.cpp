// Cost of an open editor: the real editor in a real window, fed by a processor that plays audio (stereo noise)
// or silence in real time on a thread of its own, as a host's audio thread would. Reported per second of wall
// time: the CPU of everything in the process but that audio thread (the message thread's timers, painting and
// JUCE's own threads), at window scales 1, 2 and 3. Needs an X display; on a machine without one:
//   xvfb-run -a -s "-screen 0 1600x1600x24" ./build/bench/brimvale_bench --benchmark_filter=Editor
#include <benchmark/benchmark.h>

#include "MessagePump.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RandomSignal.h"
#include "TemporaryHome.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <thread>

bool createWindowManagerAtoms(); // WindowManagerAtoms.cpp

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSettleMs = 1500;
constexpr double kMeasureSeconds = 10.0;

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// Runs the message loop as a host's event loop does: asleep until a message or a window event arrives. (The
// tests' pump polls every millisecond instead, which would cost more than an idle editor.)
void runMessageLoopFor(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(milliseconds);
    juce::Timer::callAfterDelay(milliseconds, [] {}); // wakes the loop when the time is up
    while (juce::Time::getMillisecondCounter() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

// Plays blocks through the processor at the pace of a sound card until stopped.
class AudioThread
{
public:
    AudioThread(Template01AudioProcessor& processorToPlay, bool playNoise) : processor(processorToPlay)
    {
        const auto noise = randomSignal(size_t(kRate), 7);
        programme.setSize(2, int(kRate));
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < programme.getNumSamples(); ++i)
                programme.setSample(channel, i, playNoise ? 0.25f * float(noise[size_t(i)]) : 0.0f);
        thread = std::thread([this] { run(); });
        while (!started.load())
            std::this_thread::yield();
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    double cpuSecondsSoFar() const { return cpuSeconds(clock); }

private:
    void run()
    {
        pthread_getcpuclockid(pthread_self(), &clock);
        started = true;
        juce::AudioBuffer<float> block(2, kBlock);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kBlock / kRate));
        for (int start = 0; !stop.load(); start = (start + kBlock) % (programme.getNumSamples() - kBlock))
        {
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom(channel, 0, programme, channel, start, kBlock);
            processor.processBlock(block, midi);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    Template01AudioProcessor& processor;
    juce::AudioBuffer<float> programme;
    std::thread thread;
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    clockid_t clock{};
};

void BM_EditorOpen(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const bool playNoise = state.range(1) != 0;
    if (!createWindowManagerAtoms())
    {
        state.SkipWithError("needs an X display: run under xvfb-run");
        return;
    }

    const TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<Template01AudioProcessor>();
    processor->setStateProperty("scale_fac_id", scale);
    processor->prepareToPlay(kRate, kBlock);
    // The first impulse response is the reverb's work, not the editor's: let it finish before measuring.
    processor->waitForReverb(60000);

    for (auto _ : state)
    {
        AudioThread audio(*processor, playNoise);
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        runMessageLoopFor(kSettleMs);

        const auto wallStart = std::chrono::steady_clock::now();
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double audioStart = audio.cpuSecondsSoFar();
        runMessageLoopFor(int(1000.0 * kMeasureSeconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double audioCpu = audio.cpuSecondsSoFar() - audioStart;
        const double editorCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - audioCpu;

        state.SetIterationTime(wall);
        state.counters["editor_cpu_per_s"] = editorCpu / wall;
        state.counters["audio_cpu_per_s"] = audioCpu / wall;
        editor.reset();
        runMessageLoopFor(100);
    }
    state.SetLabel(playNoise ? "noise playing" : "silence");
}
BENCHMARK(BM_EditorOpen)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->ArgNames({"scale", "audio"})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
} // namespace
