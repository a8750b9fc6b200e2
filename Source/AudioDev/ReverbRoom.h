#pragma once

#include <JuceHeader.h>

#include "Convolution.h"
#include "Noise.h"
#include "Resampling.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace AudioDev
{
// The reverb's impulse response, synthesised from seeded noise of a chosen colour under a decay envelope, and the
// two convolvers (left, right) that play it. A background thread rebuilds the response and loads it into both
// convolvers whenever a setting or the sample rate changes (a second one loads the right channel meanwhile); it
// holds irLock for the whole pass. The audio thread
// reaches the convolvers only through a BlockAccess, which tries irLock once per block: a block that finds a pass
// running has a silent reverb throughout, and the convolvers pause for that whole block.
//
// The response is synthesised at 48 kHz whatever the host's rate, and at any other rate converted to it, so the
// reverb has the same spectrum and level at every rate and is exactly the same at 48 kHz as it always was.
//
// The response is synthesised straight into the convolvers, a partition at a time, and is not kept anywhere else:
// at the longest tail the time-domain copies would add two fifths to the room's memory. What the room keeps
// instead is where the last loaded synthesis started (settings and noise state), from which
// copyImpulseResponse() replays the very same samples.
//
// Audio thread: a BlockAccess and the setters, which only take settingsLock, held by the worker just while it
// copies the settings. init() allocates and takes both locks blocking, so it belongs in the prepare step.
// MaxTailMs sizes the buffers; PartitionLength is the convolvers' partition (and latency) in samples.
template <int MaxTailMs, int PartitionLength> class ReverbRoom
{
public:
    enum NoiseType
    {
        white = 0,
        brown = 1,
        violet = 2,
        pink = 3,
        blue = 4
    };

    enum Curve
    {
        natural = 0,
        triangle = 1,
        square = 2
    };

    using ConvolverType = Convolution::Convolver<PartitionLength>;

    ReverbRoom()
    {
        logger.reset(juce::FileLogger::createDateStampedLogger("Brimvale", "BrimvaleLog", ".txt", "Welcome to plugin"));
        loader.startThread(juce::Thread::Priority::normal);
        worker.startThread(juce::Thread::Priority::normal);
    }

    virtual ~ReverbRoom() { worker.stopThread(10000); }

    ReverbRoom(const ReverbRoom&) = delete;
    ReverbRoom& operator=(const ReverbRoom&) = delete;

    // Sets the response length for the longest tail at this rate (a whole number of partitions), clears the noise
    // filters, designs the conversion from the synthesis rate and wakes the worker, whose pass grows the convolvers
    // if need be. Takes both locks blocking and allocates, so it belongs in the prepare step.
    virtual void init(double newSampleRate)
    {
        // Designed before the locks are taken, which are then held only for the moment of the swap. A response of
        // the same length in seconds has more samples at a higher rate, and the convolution sums them all: the
        // gain keeps its level in every band.
        std::shared_ptr<const Resampling::Kernel> newConversion;
        if (std::isfinite(newSampleRate) && newSampleRate > 0.0 && newSampleRate != synthesisRate)
            newConversion =
                std::make_shared<const Resampling::Kernel>(synthesisRate, newSampleRate, synthesisRate / newSampleRate);

        const juce::ScopedLock settingsGuard(settingsLock);
        const juce::ScopedLock irGuard(irLock);

        sampleRate = newSampleRate;
        noise.init(synthesisRate);
        irLength = irLengthFor(newSampleRate);
        conversion = std::move(newConversion);
        // Until the pass for this rate, the response reads as silence of the new length.
        loaded.reset();

        ++requests;
        worker.notify();
    }

    // The number of response samples for a rate: the longest tail, rounded up to whole partitions.
    static int irLengthFor(double rate)
    {
        const double samples = std::isfinite(rate) && rate > 0.0 ? rate * MaxTailMs * 0.001 : 0.0;
        const int exact = (int)std::min(samples, (double)maxIrLength);
        return (exact + PartitionLength - 1) / PartitionLength * PartitionLength;
    }

    // Setters for the synthesis settings. Each returns at once; the worker picks the value up in its next pass.
    void setTail(double milliseconds) { store(tailMs, milliseconds); }
    void setSeed(int value) { store(seed, value); }
    void setCurve(int value) { store(curve, value); }
    void setSplit(bool value) { store(split, value); }
    void setFlip(bool value) { store(flip, value); }

    // Holds the synthesis settings while a batch of changes goes through the setters above: the worker's next pass
    // sees all of them or none, so a prepared engine or a restored state builds its response in one pass, from the
    // same noise state every time (a pass in between would carry its filters' and pink rows' memory into it).
    // Waits, like a setter, only while the worker copies the settings.
    class SettingsBatch
    {
    public:
        explicit SettingsBatch(ReverbRoom& owner) : guard(owner.settingsLock) {}

    private:
        const juce::ScopedLock guard;
    };

    // The tone selector's choice, brightest to darkest: 0 violet, 1 blue, 2 white, 3 pink, 4 brown. Any other
    // choice changes nothing and wakes nobody. Stored like the other settings, so it never waits for a pass.
    void setType(int choice)
    {
        static constexpr int typeForChoice[] = {violet, blue, white, pink, brown};
        if (choice >= 0 && choice < (int)std::size(typeForChoice))
            store(noiseType, typeForChoice[choice]);
    }

    int getNoiseType() const { return noiseType.load(); }
    int getIrLength() const { return irLength.load(); }

    // Number of finished worker passes.
    int getPassCount() const { return passCount.load(); }

    // True while a setting change or init() has not yet reached the loaded response (a pass is pending or runs).
    bool isRegenerating() const { return completedRequests.load() != requests.load(); }

    // Waits until every change made so far is in the loaded response, or until timeoutMs has passed; returns
    // whether it is. For offline rendering, which must not lose the reverb to a pass: never in real time.
    bool waitUntilIdle(int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (isRegenerating())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                return false;
            passFinished.wait((int)(deadline - now));
        }
        return true;
    }

    // The audio thread's hold on the convolvers for one block: it tries irLock once when it is made and releases it
    // when it goes. If the worker holds the lock at that moment, the whole block's reverb is silent: process()
    // outputs zeros, the convolvers pause until a later block gets the lock (even if the pass ends meanwhile), and
    // late input is refused. While a block holds the lock, a pass that falls due waits for the block to end.
    // In real time it never waits and allocates nothing. waitForResponse takes the lock instead, waiting for it:
    // for an offline block, which has already waited for the worker to finish (waitUntilIdle()).
    class BlockAccess
    {
    public:
        BlockAccess(ReverbRoom& owner, bool waitForResponse) : room(owner), locked(lock(owner.irLock, waitForResponse))
        {
        }

        ~BlockAccess()
        {
            if (locked)
                room.irLock.exit();
        }

        BlockAccess(const BlockAccess&) = delete;
        BlockAccess& operator=(const BlockAccess&) = delete;

        // Whether this block plays the reverb (it got the lock).
        bool hasResponse() const { return locked; }

        // Runs one stereo sample through the convolvers, or outputs silence, leaving them where they are.
        void process(double& left, double& right)
        {
            if (locked)
            {
                room.convolverLeft.process(left);
                room.convolverRight.process(right);
            }
            else
            {
                left = 0.0;
                right = 0.0;
            }
        }

        // Whether the reverb's output is zero and stays zero while its input does (Convolver::isDecayed()); a block
        // without the response is silent anyway.
        bool isDecayed() const
        {
            return !locked || (room.convolverLeft.isDecayed() && room.convolverRight.isDecayed());
        }

        // The same as `count` process() calls with zero input, for a reverb that isDecayed().
        void skipSilence(int count)
        {
            if (!locked)
                return;
            room.convolverLeft.skipSilence(count);
            room.convolverRight.skipSilence(count);
        }

        // The input index the next process() gives its sample in both convolvers, for addLateInput(); -1 when this
        // block's reverb is silent and the sample goes nowhere.
        std::int64_t nextInputIndex() const { return locked ? room.convolverLeft.getInputCount() : -1; }

        // Adds `value` to the input sample with that index in one channel's convolver (0 left, 1 right) if it
        // still takes it (see Convolver::addLateInput()); returns whether it did. Refused while silent.
        bool addLateInput(int channel, std::int64_t index, double value)
        {
            if (!locked)
                return false;
            return (channel == 0 ? room.convolverLeft : room.convolverRight).addLateInput(index, value);
        }

    private:
        static bool lock(const juce::CriticalSection& irLock, bool wait)
        {
            if (!wait)
                return irLock.tryEnter();
            irLock.enter();
            return true;
        }

        ReverbRoom& room;
        const bool locked;
    };

    // Number of partitions of the response in a channel's convolver (0 left, 1 right). Waits for a pass in
    // progress: not for the audio thread.
    int getNumPartitions(int channel) const
    {
        const juce::ScopedLock irGuard(irLock);
        return (channel == 0 ? convolverLeft : convolverRight).getNumPartitions();
    }

    // Copies the response of the last pass, irLength samples per channel (all zero before the first pass at this
    // rate), by synthesising it once more from where that pass started. Waits for a pass in progress and
    // allocates: not for the audio thread.
    void copyImpulseResponse(std::vector<double>& left, std::vector<double>& right) const
    {
        const juce::ScopedLock irGuard(irLock);
        const auto length = (size_t)irLength.load();
        left.assign(length, 0.0);
        right.assign(length, 0.0);
        if (loaded.has_value())
        {
            Response replay(*loaded, conversion);
            replay.write(left.data(), right.data(), (int)length);
        }
    }

private:
    class ReverbWorkerThread : public juce::Thread
    {
    public:
        explicit ReverbWorkerThread(ReverbRoom& owner) : juce::Thread("ReverbWorkerThread"), room(&owner) {}

        void run() override
        {
            while (!threadShouldExit())
            {
                // A notification that the last pass already covered (it arrived while that pass copied the
                // settings) needs no second pass, which would only mute the reverb once more.
                if (room->isRegenerating())
                    room->regenerate();
                wait(-1);
            }
        }

    private:
        ReverbRoom* room;
    };

    // Loads the right convolver from a synthesis on a thread of its own, for the worker to load the left one
    // meanwhile.
    // Only the worker uses it, always as load() then waitUntilLoaded(), while it holds irLock.
    class LoadThread : public juce::Thread
    {
    public:
        LoadThread() : juce::Thread("ReverbLoadThread") {}

        ~LoadThread() override { stopThread(10000); }

        // Starts loading `length` samples of the right channel of `synthesis` into `convolver`, which must have
        // room for them (reserve()).
        template <typename Synth> void load(ConvolverType& convolver, int length, Synth& synthesis)
        {
            job = {&convolver, length, &synthesis,
                   [](const Job& j)
                   {
                       auto& source = *static_cast<Synth*>(j.synthesis);
                       j.convolver->loadFrom(j.length, [&source](double* samples, int count)
                                             { source.writeChannel(1, samples, count); });
                   }};
            loaded.reset();
            notify();
        }

        void waitUntilLoaded()
        {
            loaded.wait(-1);
            job = {};
        }

        void run() override
        {
            while (!threadShouldExit())
            {
                wait(-1);
                if (job.run != nullptr)
                {
                    job.run(job);
                    loaded.signal();
                }
            }
        }

    private:
        // What load() asked for; written by the worker only while this thread waits for it.
        struct Job
        {
            ConvolverType* convolver = nullptr;
            int length = 0;
            void* synthesis = nullptr;
            void (*run)(const Job&) = nullptr;
        };
        Job job;
        juce::WaitableEvent loaded;
    };

    struct Settings
    {
        double sampleRate, tailMs;
        int curve, seed, noiseType;
        bool split, flip;
        unsigned request; // the number of changes this pass covers
    };

    static constexpr int maxIrLength = 1 << 30;
    // The rate the response is synthesised at: the noise colours' filters and the pink rows' periods are defined in
    // its samples, and the sound of the reverb is what they give at this rate. At any other rate the response made
    // at this rate is converted to the host's, so the reverb has the same spectrum and level at every rate.
    static constexpr double synthesisRate = 48000.0;
    // ln of the natural curve's gain per unit of position: -96 dB over the tail.
    static constexpr double naturalDecayRate = -96.0 / 20.0 * 2.302585092994046;
    static constexpr int decayChunk = 64;

    // The generator and the five noise sources. Only the generator is reseeded for a pass: the filters' and the
    // pink rows' memory carries over from one response to the next.
    struct NoiseState
    {
        void init(double rate)
        {
            brown.init(rate);
            violet.init(rate);
            blue.init(rate);
        }

        // The memory that only one channel's values depend on, from a state that made the same noise.
        void takeChannelState(const NoiseState& other, int channel)
        {
            brown.takeChannelState(other.brown, channel);
            violet.takeChannelState(other.violet, channel);
            blue.takeChannelState(other.blue, channel);
        }

        Noise::RandomGenerator random;
        Noise::NoiseWhite white;
        Noise::NoiseBrown brown;
        Noise::NoiseViolet violet;
        Noise::NoisePink pink{std::pow(10.0, -0.15)};
        Noise::NoiseBlue blue;
    };

    // One pass's response as a stream: each write() produces the next samples of both channels from the settings
    // and the noise state the pass began with, so a copy taken before the first write() replays the same samples.
    class Synthesis
    {
    public:
        Synthesis(const Settings& passSettings, int responseLength, const NoiseState& start)
            : settings(passSettings), length(responseLength), noise(start)
        {
            noise.random.seed((uint32_t)settings.seed);

            const double tailSamples = settings.tailMs * settings.sampleRate * 0.001;
            end = tailSamples > 0.0 ? (int)std::min(tailSamples, (double)length) : 0;

            // The natural curve is an exponential in the sample index: exact at the start of every chunk of
            // samples, then the start times a table of steps, so the pass (the time the reverb is muted) needs an
            // exp per chunk instead of one per sample. The other curves are cheap as they are.
            isNatural = settings.curve == Curve::natural;
            if (isNatural && end > 0)
                for (int j = 0; j < decayChunk; ++j)
                    decayStep[(size_t)j] = std::exp((settings.flip ? -naturalDecayRate : naturalDecayRate) * j / end);
        }

        int remaining() const { return length - index; }

        // The next `count` samples (at most remaining()) into either channel; a null channel is skipped but
        // still drawn, so both channels stay in step.
        void write(double* left, double* right, int count) { writeHeard(left, right, count, {}); }

        // The next `count` samples of one channel (0 left, 1 right), for two syntheses that load the two channels
        // side by side: the right one leaves out what only the left one needs and the other way round, except
        // that the left one keeps the noise of the right channel going when the right channel plays the left
        // one's (split off). Its state at the end is then finishedWith() the right one's.
        void writeChannel(int channel, double* samples, int count)
        {
            const bool splitOff = settings.split;
            if (channel == 0)
                writeHeard(samples, nullptr, count, {true, !splitOff});
            else
                writeHeard(nullptr, samples, count, {!splitOff, splitOff});
        }

        // Draws the rest of the response, for the noise state at its end, taking the right channel's noise
        // memory from the synthesis that wrote that channel with writeChannel() (which draws its own rest first: a
        // converted response need not have read its synthesis to the end).
        const NoiseState& finishWith(Synthesis& rightChannel)
        {
            writeChannel(0, nullptr, remaining());
            rightChannel.writeChannel(1, nullptr, rightChannel.remaining());
            if (settings.split)
                noise.takeChannelState(rightChannel.noise, 1);
            return noise;
        }

    private:
        void writeHeard(double* left, double* right, int count, Noise::Heard heard)
        {
            switch (settings.noiseType)
            {
            case ReverbRoom::white:
                return writeFrom(noise.white, left, right, count, heard);
            case ReverbRoom::brown:
                return writeFrom(noise.brown, left, right, count, heard);
            case ReverbRoom::violet:
                return writeFrom(noise.violet, left, right, count, heard);
            case ReverbRoom::pink:
                return writeFrom(noise.pink, left, right, count, heard);
            case ReverbRoom::blue:
                return writeFrom(noise.blue, left, right, count, heard);
            default:
            {
                Silence silence;
                return writeFrom(silence, left, right, count, heard);
            }
            }
        }

    public:
        // Draws the rest of the response, for the noise state at its end.
        const NoiseState& finish()
        {
            write(nullptr, nullptr, remaining());
            return noise;
        }

    private:
        struct Silence
        {
            template <bool, bool> void generate(Noise::RandomGenerator&, double* first, double* second, int count) const
            {
                std::fill_n(first, count, 0.0);
                std::fill_n(second, count, 0.0);
            }
        };

        // The loop for one source, on local copies of the source and the generator: the output pointers could
        // alias members, which would otherwise force every filter state through memory on each sample. The noise
        // comes a block at a time, bit for bit as it would pair by pair.
        template <typename Source>
        void writeFrom(Source& source, double* left, double* right, int count, Noise::Heard heard)
        {
            double first[Noise::blockLength], second[Noise::blockLength];
            Source local = source;
            Noise::RandomGenerator random = noise.random;
            for (int done = 0; done < count;)
            {
                const int n = std::min(Noise::blockLength, count - done);
                // Past the tail the response is silent, and no more noise is drawn.
                const int sounding = std::clamp(end - index, 0, n);
                Noise::generateHeard(local, heard, random, first, second, sounding);
                for (int i = 0; i < n; ++i, ++index)
                {
                    double a = 0.0, b = 0.0;
                    if (i < sounding)
                    {
                        const double gain = gainAt(index);
                        if (left != nullptr)
                            a = first[i] * gain;
                        if (right != nullptr)
                            b = (settings.split ? second[i] : first[i]) * gain;
                    }
                    if (left != nullptr)
                        left[done + i] = a;
                    if (right != nullptr)
                        right[done + i] = b;
                }
                done += n;
            }
            source = local;
            noise.random = random;
        }

        double gainAt(int i)
        {
            // Within a chunk the natural curve needs no position, which saves a division per sample.
            if (isNatural && i % decayChunk != 0)
                return chunkGain * decayStep[(size_t)(i % decayChunk)];
            const double position = settings.flip ? (double)(end - i) / end : (double)i / end;
            if (!isNatural)
                return envelope(settings.curve, position);
            return chunkGain = envelope(Curve::natural, position);
        }

        Settings settings;
        int length;
        int end = 0;
        int index = 0;
        NoiseState noise;
        bool isNatural = false;
        std::array<double, decayChunk> decayStep{};
        double chunkGain = 0.0;
    };

    // One pass's response at the host's rate: the synthesis itself, or, when that runs at the synthesis rate, the
    // synthesis read through a converter to the host's rate.
    class Response
    {
    public:
        Response(const Synthesis& start, const std::shared_ptr<const Resampling::Kernel>& conversion) : synthesis(start)
        {
            if (conversion != nullptr)
                converter.emplace(conversion);
        }

        void write(double* left, double* right, int count)
        {
            if (!converter.has_value())
                return synthesis.write(left, right, count);
            converter->write(left, right, count,
                             [this](double* inLeft, double* inRight, int wanted)
                             {
                                 // Past its end the synthesis is silence.
                                 const int available = std::min(wanted, synthesis.remaining());
                                 synthesis.write(inLeft, inRight, available);
                                 std::fill(inLeft + available, inLeft + wanted, 0.0);
                                 std::fill(inRight + available, inRight + wanted, 0.0);
                             });
        }

        // The next `count` samples of one channel (0 left, 1 right), for two responses that load the two channels
        // side by side (Synthesis::writeChannel()).
        void writeChannel(int channel, double* samples, int count)
        {
            if (!converter.has_value())
                return synthesis.writeChannel(channel, samples, count);
            converter->write(channel == 0 ? samples : nullptr, channel == 1 ? samples : nullptr, count,
                             [this, channel](double* inLeft, double* inRight, int wanted)
                             {
                                 double* input = channel == 0 ? inLeft : inRight;
                                 const int available = std::min(wanted, synthesis.remaining());
                                 synthesis.writeChannel(channel, input, available);
                                 std::fill(input + available, input + wanted, 0.0);
                             });
        }

        Synthesis synthesis;

    private:
        std::optional<Resampling::RateConverter> converter;
    };

    // A pass's synthesis: at the host's rate, or at the synthesis rate when the response is converted.
    Synthesis startSynthesis(Settings settings, int length) const
    {
        if (conversion == nullptr)
            return Synthesis(settings, length, noise);
        settings.sampleRate = synthesisRate;
        return Synthesis(settings, irLengthFor(synthesisRate), noise);
    }

    template <typename Value, typename Argument> void store(std::atomic<Value>& setting, Argument value)
    {
        const juce::ScopedLock guard(settingsLock);
        setting = (Value)value;
        ++requests;
        worker.notify();
    }

    Settings snapshot() const
    {
        const juce::ScopedLock guard(settingsLock);
        Settings settings;
        settings.sampleRate = sampleRate;
        settings.tailMs = tailMs;
        settings.curve = curve;
        settings.seed = seed;
        settings.noiseType = noiseType;
        settings.split = split;
        settings.flip = flip;
        settings.request = requests;
        return settings;
    }

    // One worker pass: synthesise both responses straight into the convolvers, all under irLock. The right
    // channel loads on the load thread meanwhile, from a synthesis of its own that makes the same samples (it draws
    // the left channel's noise too, to stay in step): the pass, which mutes the reverb, then takes one channel's
    // transforms' time instead of both.
    void regenerate()
    {
        const Settings settings = snapshot();

        {
            const juce::ScopedLock irGuard(irLock);
            // init() changes the length under irLock, so read the length that belongs to this rate.
            const int length = irLength.load();
            const Synthesis start = startSynthesis(settings, length);
            try
            {
                // The only steps that can fail, before either convolver changes.
                Response left(start, conversion), right(start, conversion);
                convolverLeft.reserve(length);
                convolverRight.reserve(length);
                loader.load(convolverRight, length, right);
                convolverLeft.loadFrom(length,
                                       [&left](double* samples, int count) { left.writeChannel(0, samples, count); });
                loader.waitUntilLoaded();
                noise = left.synthesis.finishWith(right.synthesis);
                loaded = start;
            }
            catch (const std::bad_alloc&)
            {
                // Out of memory while growing the convolvers: they keep their previous response, and the noise
                // goes on as if it had been loaded.
                Synthesis skipped = start;
                noise = skipped.finish();
            }
            ++passCount;
        }
        // Published once irLock is free again, so a caller that waited finds the new response unlocked.
        completedRequests = settings.request;
        passFinished.signal();
    }

    // Decay envelope at position 0 ... 1 through the tail.
    static double envelope(int curveType, double position)
    {
        switch (curveType)
        {
        case natural: // an exponential fall of 96 dB over the tail, starting 26 dB down
            // 10^(-96 position / 20) as one exp: the power function costs several times as much.
            return std::pow(10.0, -1.3) * std::exp(naturalDecayRate * position);
        case triangle:
            return (1.0 - position) * 0.01;
        case square:
            return std::pow(10.0, -2.3);
        default:
            return 0.0;
        }
    }

    ReverbWorkerThread worker{*this};
    LoadThread loader;
    std::unique_ptr<juce::FileLogger> logger;

    // Synthesis settings: written under settingsLock by the setters and init(), copied by the worker under it.
    std::atomic<double> sampleRate{0.0};
    std::atomic<double> tailMs{0.0};
    std::atomic<int> irLength{0}; // a multiple of PartitionLength; changes with the buffers, under both locks
    std::atomic<bool> split{false};
    std::atomic<bool> flip{false};
    std::atomic<int> curve{natural};
    std::atomic<int> seed{0};
    std::atomic<int> noiseType{white};
    std::atomic<int> passCount{0};
    // Changes requested (counted under settingsLock) and the count covered by the last finished pass. The
    // worker's first pass at start-up counts as one request.
    std::atomic<unsigned> requests{1};
    std::atomic<unsigned> completedRequests{0};
    juce::WaitableEvent passFinished;

    // Owned by irLock: the noise state the next pass starts from, where the loaded response's synthesis started
    // (none before the first pass at this rate), and the conversion from the synthesis rate (none at that rate).
    NoiseState noise;
    std::optional<Synthesis> loaded;
    std::shared_ptr<const Resampling::Kernel> conversion;

    // Setting writers hold this briefly; the worker holds it only while it copies the settings.
    juce::CriticalSection settingsLock;
    // Held by the worker for a whole pass; in real time the audio thread only try-locks it, once per block
    // (BlockAccess). The convolvers are used only under it.
    juce::CriticalSection irLock;
    ConvolverType convolverLeft;
    // Its forward transforms fall on other samples than the left one's, so no sample carries both.
    ConvolverType convolverRight{true};
};
} // namespace AudioDev
