// Speed of the reverb core beside its references, and the memory one reverb takes.
//   ./build/bench/brimvale_bench                       everything
//   ./build/bench/brimvale_bench --benchmark_filter=FFT  the transforms only
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <zita-convolver.h>
#include <malloc.h>

#include "BenchOptions.h"
#include "RandomSignal.h"
#include "TemporaryHome.h"
#include "Brimvale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <ctime>
#include <sched.h>

namespace
{
using Room = Brimvale::Reverb;
using Convolver = AudioDev::Convolution::Convolver<2048>;
using ZeroLatency = AudioDev::Convolution::ZeroLatencyConvolver<2048>;
constexpr int fftSize = 4096;

// Both round trips are unscaled: take the factor N back out so the block neither grows nor changes, the same
// extra pass for both contenders. (Restoring it by copying instead would measure this machine's memcpy, which is
// unusually slow for some buffer alignments.)
// The machine is shared: with --benchmark_repetitions the fastest run is the one least disturbed by others.
double fastest(const std::vector<double>& runs)
{
    return *std::min_element(runs.begin(), runs.end());
}

void undoRoundTripGain(double* block)
{
    for (int n = 0; n < fftSize; ++n)
        block[n] *= 1.0 / fftSize;
}

// Arrays on 64-byte boundaries, as FFTW's own allocation gives its contender.
struct AlignedArray
{
    explicit AlignedArray(size_t count) : data(static_cast<double*>(fftw_malloc(count * sizeof(double))))
    {
        std::fill_n(data, count, 0.0);
    }
    ~AlignedArray() { fftw_free(data); }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    double* const data;
};

void BM_FFTReal4096ForwardInverse(benchmark::State& state)
{
    const auto source = randomSignal(fftSize, 1);
    auto fft = std::make_unique<AudioDev::FFT::FFTReal<fftSize, false>>();
    AlignedArray re(fftSize), im(fftSize);
    std::copy(source.begin(), source.end(), re.data);
    for (auto _ : state)
    {
        fft->process(re.data, im.data, 0);
        fft->process(re.data, im.data, 1);
        undoRoundTripGain(re.data);
        benchmark::DoNotOptimize(re.data);
    }
}
BENCHMARK(BM_FFTReal4096ForwardInverse)->ComputeStatistics("min", fastest);

// The same round trip as the convolver runs it, and as FFTW's r2c and c2r compute it: the forward transform
// gives bins 0 ... N/2 only (forwardBins()), and the inverse reads only those and hands out the signal
// (inverseBinsStep()), without the mirrored upper half that process() writes as well.
void BM_FFTReal4096ForwardInverseHalfSpectrum(benchmark::State& state)
{
    const auto source = randomSignal(fftSize, 1);
    auto fft = std::make_unique<AudioDev::FFT::FFTReal<fftSize, false>>();
    AlignedArray signal(fftSize), re(fftSize / 2 + 1), im(fftSize / 2 + 1);
    std::copy(source.begin(), source.end(), signal.data);
    double* out = signal.data;
    for (auto _ : state)
    {
        fft->forwardBins(signal.data, fftSize, re.data, im.data);
        for (int step = 0; step < fft->inverseSteps; ++step)
            fft->inverseBinsStep(step, re.data, im.data,
                                 [out](int m, double even, double odd)
                                 {
                                     out[2 * m] = even;
                                     out[2 * m + 1] = odd;
                                 });
        undoRoundTripGain(signal.data);
        benchmark::DoNotOptimize(signal.data);
    }
}
BENCHMARK(BM_FFTReal4096ForwardInverseHalfSpectrum)->ComputeStatistics("min", fastest);

void BM_FFTW4096R2cC2r(benchmark::State& state)
{
    const auto source = randomSignal(fftSize, 1);
    double* real = fftw_alloc_real(fftSize);
    fftw_complex* spectrum = fftw_alloc_complex(fftSize / 2 + 1);
    fftw_plan forward = fftw_plan_dft_r2c_1d(fftSize, real, spectrum, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(fftSize, spectrum, real, FFTW_MEASURE);
    std::copy(source.begin(), source.end(), real);
    for (auto _ : state)
    {
        fftw_execute(forward);
        fftw_execute(inverse);
        undoRoundTripGain(real);
        benchmark::DoNotOptimize(real);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(spectrum);
    fftw_free(real);
}
BENCHMARK(BM_FFTW4096R2cC2r)->ComputeStatistics("min", fastest);

// CPU time of every thread of this process.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// What the plug-in loads at 48 kHz: 5 s rounded up to whole partitions, into either kind of convolver.
template <typename Kind = Convolver> std::unique_ptr<Kind> convolverWithFiveSecondResponse()
{
    const auto response = randomSignal((size_t)Room::irLengthFor(48000.0), 2);
    auto convolver = std::make_unique<Kind>();
    const double* next = response.data();
    convolver->loadFrom((int)response.size(),
                        [&next](double* samples, int count)
                        {
                            std::copy_n(next, count, samples);
                            next += count;
                        });
    return convolver;
}

// One channel, one second of audio per iteration: the average cost of real-time use.
void BM_ConvolverOneSecondAt48k(benchmark::State& state)
{
    auto convolver = convolverWithFiveSecondResponse();
    const auto input = randomSignal(48000, 3);
    for (auto _ : state)
    {
        for (double x : input)
        {
            convolver->process(x);
            benchmark::DoNotOptimize(x);
        }
    }
    state.counters["partitions"] = convolver->getNumPartitions();
}
BENCHMARK(BM_ConvolverOneSecondAt48k)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The zero-latency convolver's stretch from 2048 on is a Convolver<2048>'s; the same one second per iteration
// shows what the head and the small parts add.
void BM_ZeroLatencyConvolverOneSecondAt48k(benchmark::State& state)
{
    auto convolver = convolverWithFiveSecondResponse<ZeroLatency>();
    const auto input = randomSignal(48000, 3);
    for (auto _ : state)
    {
        for (double x : input)
        {
            convolver->process(x);
            benchmark::DoNotOptimize(x);
        }
    }
}
BENCHMARK(BM_ZeroLatencyConvolverOneSecondAt48k)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// zita-convolver partitioned non-uniformly from 64 to 8192 samples (latency 64) on the same response and input,
// in 64-sample blocks. Its longer partitions run on threads of its own, so its cost is this process's CPU time.
void BM_ZitaNonUniformOneSecondAt48k(benchmark::State& state)
{
    const auto response = randomSignal((size_t)Room::irLengthFor(48000.0), 2);
    const auto input = randomSignal(48000, 3);
    Convproc convolver;
    const auto length = (uint32_t)response.size();
    if (convolver.configure(1, 1, length, 64, 64, 8192, 0.0f) != 0)
        return state.SkipWithError("zita-convolver refused the configuration");
    const std::vector<float> ir(response.begin(), response.end());
    convolver.impdata_create(0, 0, 1, const_cast<float*>(ir.data()), 0, (int32_t)length);
    convolver.start_process(0, SCHED_OTHER);
    for (auto _ : state)
    {
        const double start = processCpuSeconds();
        for (size_t offset = 0; offset + 64 <= input.size(); offset += 64)
        {
            std::copy_n(input.data() + offset, 64, convolver.inpdata(0));
            convolver.process(true);
            benchmark::DoNotOptimize(convolver.outdata(0));
        }
        state.SetIterationTime(processCpuSeconds() - start);
    }
    convolver.stop_process();
    convolver.cleanup();
}
BENCHMARK(BM_ZitaNonUniformOneSecondAt48k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
// Builds `response` into the convolver's spare sets and publishes it, as a worker pass does.
template <typename Kind> void publishSpare(Kind& convolver, const std::vector<double>& response)
{
    size_t at = 0;
    convolver.beginBlock(); // ends a crossing that is over
    if (!convolver.claimSpare())
        throw std::logic_error("the last crossing is still under way");
    convolver.buildSpareFrom((int)response.size(),
                             [&](double* samples, int count)
                             {
                                 std::copy_n(response.data() + at, count, samples);
                                 at += (size_t)count;
                             });
    convolver.publishSpare();
}

// A response whose level sits at its start, falling 60 dB a second, or, mirrored, at its end: crossing from one to
// the other (of the same energy, put elsewhere), the parts fade together, computing with both responses for two
// blocks each.
std::vector<double> shapedResponse(const std::vector<double>& response, bool early)
{
    std::vector<double> shaped(response);
    const double n = (double)shaped.size();
    for (size_t i = 0; i < shaped.size(); ++i)
        shaped[i] *= std::pow(10.0, -3.0 * (early ? (double)i : n - (double)i) / 48000.0);
    return shaped;
}

// One channel: the most expensive single call in each cycle of 8192 samples (the longest block), where the block
// transforms and the steps of the long ones fall. At small host buffers these bursts, not the average, decide
// whether the audio callback meets its deadline. Argument 0: cycles of ordinary play; 1: the cycles of a crossing
// in which the parts fade, from the publication until the fade is over (four cycles). A fixed number of cycles:
// timed by the burst alone, the benchmark would run thousands of them. For the convolver of either latency mode.
template <typename Kind> void BM_ConvolverWorstBurstAt48k(benchmark::State& state)
{
    auto convolver = convolverWithFiveSecondResponse<Kind>();
    const auto plain = randomSignal((size_t)Room::irLengthFor(48000.0), 2);
    const auto responses = std::vector<std::vector<double>>{shapedResponse(plain, true), shapedResponse(plain, false)};
    const auto input = randomSignal(8192, 4);
    const bool crossing = state.range(0) != 0;
    size_t next = 0;
    for (auto _ : state)
    {
        if (crossing)
            publishSpare(*convolver, responses[next++ % 2]);
        double worst = 0.0;
        for (int cycle = 0; cycle < (crossing ? 4 : 1); ++cycle)
            for (size_t i = 0; i < input.size(); ++i)
            {
                double x = input[i];
                const auto start = std::chrono::steady_clock::now();
                if (i % 256 == 0)
                    convolver->beginBlock();
                convolver->process(x);
                const auto stop = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(x);
                worst = std::max(worst, std::chrono::duration<double>(stop - start).count());
            }
        state.SetIterationTime(worst);
    }
}
void worstBurstRuns(benchmark::internal::Benchmark* runs)
{
    runs->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
}
BENCHMARK_TEMPLATE(BM_ConvolverWorstBurstAt48k, Convolver)->Apply(worstBurstRuns);
BENCHMARK_TEMPLATE(BM_ConvolverWorstBurstAt48k, ZeroLatency)->Apply(worstBurstRuns);

// One channel: the cost of each long block (8192 samples, on the long part's boundaries) while crossing, as a
// multiple of an ordinary block's, for the crossing in which the parts fade (argument 1) and the one in which
// they switch one after another (0). Reported: the dearest of the crossing's four blocks over an ordinary block,
// each the median over the iterations. The first blocks after a pass also pay for the caches the pass filled.
// For the convolver of either latency mode (the zero-latency one's head and small parts fade with the rest).
template <typename Kind> void BM_ConvolverCrossingBlockCost(benchmark::State& state)
{
    auto convolver = convolverWithFiveSecondResponse<Kind>();
    const auto plain = randomSignal((size_t)Room::irLengthFor(48000.0), 2);
    const auto other = randomSignal(plain.size(), 7);
    const bool fading = state.range(0) != 0;
    const auto responses =
        fading ? std::vector<std::vector<double>>{shapedResponse(plain, true), shapedResponse(plain, false)}
               : std::vector<std::vector<double>>{other, plain};
    const auto input = randomSignal(8192, 4);
    const auto blockCost = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < input.size(); ++i)
        {
            // In host blocks of 256.
            if (i % 256 == 0)
                convolver->beginBlock();
            double x = input[i];
            convolver->process(x);
            benchmark::DoNotOptimize(x);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The long part's blocks start on multiples of 8192 input samples.
    for (int i = 0; i < 3; ++i)
        blockCost();
    std::vector<double> ordinary, crossing;
    size_t next = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 4; ++i)
            ordinary.push_back(blockCost());
        publishSpare(*convolver, responses[next++ % 2]);
        double worst = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            crossing.push_back(blockCost());
            worst = std::max(worst, crossing.back());
        }
        state.SetIterationTime(worst);
    }
    // Medians over the iterations, block by block of the four: a shared machine's interruptions fall out.
    const auto median = [](std::vector<double> values)
    {
        std::nth_element(values.begin(), values.begin() + (long)values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    double dearest = 0.0;
    for (size_t b = 0; b < 4; ++b)
    {
        std::vector<double> costs;
        for (size_t i = b; i < crossing.size(); i += 4)
            costs.push_back(crossing[i]);
        dearest = std::max(dearest, median(costs));
    }
    state.counters["dearest_over_ordinary"] = dearest / median(ordinary);
}
void crossingBlockRuns(benchmark::internal::Benchmark* runs)
{
    runs->Arg(0)->Arg(1)->ArgNames({"fading"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
}
BENCHMARK_TEMPLATE(BM_ConvolverCrossingBlockCost, Convolver)->Apply(crossingBlockRuns);
BENCHMARK_TEMPLATE(BM_ConvolverCrossingBlockCost, ZeroLatency)->Apply(crossingBlockRuns);

// One channel's load of a 5 s response, as preparing does. With audio processed since the last load (argument 1)
// the load first plays out what that audio had committed to; without (0) there is nothing to keep.
void BM_ConvolverReloadAt48k(benchmark::State& state)
{
    auto convolver = convolverWithFiveSecondResponse();
    const auto response = randomSignal((size_t)Room::irLengthFor(48000.0), 5);
    const auto input = randomSignal(1000, 6);
    for (auto _ : state)
    {
        if (state.range(0) != 0)
        {
            state.PauseTiming();
            for (double x : input)
                convolver->process(x);
            state.ResumeTiming();
        }
        convolver->loadIR(response.data(), (int)response.size());
    }
}
BENCHMARK(BM_ConvolverReloadAt48k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// One worker pass at the longest tail: synthesis of both channels plus building both spares. The old response
// plays on meanwhile; this is how long a change of tail, seed, curve, type, split or flip takes to be published.
// Arguments: the rate, the tone choice (0 violet, 1 blue, 2 white (the default), 3 pink, 4 brown) and split (0
// off, the default, or 1 on).
void BM_WorkerPass(benchmark::State& state)
{
    const TemporaryHome home; // keeps anything written out of the user's folders
    const double rate = (double)state.range(0);
    auto room = std::make_unique<Room>();
    room->setTail(Brimvale::kLongestTailMs);
    room->setType((int)state.range(1));
    room->setSplit(state.range(2) != 0);
    room->init(rate);
    room->waitUntilIdle(60000);
    int seed = 0;
    for (auto _ : state)
    {
        room->setSeed(++seed % 100);
        room->waitUntilIdle(60000);
    }
    state.counters["irLength"] = room->getIrLength();
}
BENCHMARK(BM_WorkerPass)
    ->ArgNames({"rate", "type", "split"})
    ->ArgsProduct({{48000, 96000}, {0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap memory of one prepared reverb at 48 and 96 kHz, measured (the pool's threads, shared by all, made first).
void reportMemoryPerRoom()
{
    const TemporaryHome home;
    (void)AudioDev::HelperPool::shared();
    for (double rate : {48000.0, 96000.0})
    {
        const size_t before = heapInUse();
        auto room = std::make_unique<Room>();
        room->init(rate);
        room->waitUntilIdle(60000);
        const size_t measured = heapInUse() - before;

        const int partitions = room->getNumPartitions(0);
        std::printf("%sMemory per ReverbRoom<%d, %d> at %g kHz (%d partitions per channel): %.1f MiB\n",
                    rate == 48000.0 ? "\n" : "", Brimvale::kLongestTailMs, Brimvale::kPartitionLength, rate / 1000.0,
                    partitions, (double)measured / (1024.0 * 1024.0));
    }
}

// Console output plus the ratio of our transform to FFTW's, both measured in this run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions the median and the fastest run stand for the benchmark; without, its
        // single run does.
        for (const auto& run : runs)
        {
            const auto& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration)
                median[name] = fastestRun[name] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "median")
                median[name] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "min")
                fastestRun[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio() const
    {
        const char* fftw = "BM_FFTW4096R2cC2r";
        for (auto [ours, what] : {std::pair{"BM_FFTReal4096ForwardInverse", "full spectrum (process())"},
                                  {"BM_FFTReal4096ForwardInverseHalfSpectrum", "bins 0 ... N/2, as the convolver"}})
            if (median.count(ours) != 0 && median.count(fftw) != 0)
                std::printf("\nFFTReal<4096, false> forward + inverse, %s, takes %.2f times as long as FFTW's r2c + "
                            "c2r (median), %.2f (fastest runs)",
                            what, median.at(ours) / median.at(fftw), fastestRun.at(ours) / fastestRun.at(fftw));
        std::printf("\n");
    }

private:
    std::map<std::string, double> median, fastestRun;
};
} // namespace

void reportMemoryPerInstance(); // EngineBench.cpp

// --seconds=N sets the length of the audio the whole-processor benchmarks play; the rest goes to Google Benchmark.
int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind("--seconds=", 0) == 0)
            BenchOptions::programmeSeconds = std::max(1, std::atoi(argument.c_str() + 10));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    reportMemoryPerRoom();
    reportMemoryPerInstance();
    benchmark::Shutdown();
    return 0;
}
