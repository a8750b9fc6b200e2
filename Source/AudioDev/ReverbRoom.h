#pragma once

#include <JuceHeader.h>

#include "Convolution.h"
#include "HelperPool.h"
#include "Noise.h"
#include "Resampling.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace AudioDev
{
// The reverb's impulse response, synthesised from seeded noise of a chosen colour under a decay envelope, and the
// two convolvers (left, right) that play it. A background thread of the room's own (the worker) rebuilds the
// response whenever a setting changes, with helpers from the process's HelperPool, into the convolvers' spare
// sets, while the playing response goes on; once both channels are built it publishes them, and the convolvers
// cross to the new response, keeping the input they hold (Convolver's class comment). While they cross the spares
// are in use, and the next pass waits (the worker tries again every few milliseconds). The audio thread never waits for
// a pass and the reverb never goes silent for one. A newer change that comes during a pass gets a pass of its own after
// it; one that comes before the pass published may take the published response back before the audio thread has taken
// it. A pass that fails (out of memory, an exception on any of its threads) publishes nothing, so the response playing
// goes on; getFailedPassCount() tells.
//
// In the zero-latency mode (setZeroLatency()) a second pair, ZeroLatencyConvolver's, plays and crosses the same way;
// only the pass that changes the mode loads the pair it changes to outright, under irLock, silent for that pass.
//
// init() (the prepare step) runs its pass on the calling thread and the pool's, before it returns, loading the
// convolvers outright for the new rate under irLock; loadPendingNow() does the same for changes made before the
// first block (a restored state), so a host that plays right after either hears the settings' response from its
// first sample. The audio thread reaches the convolvers through a BlockAccess, which tries irLock once per block:
// only while init() loads is it held, and a block that finds it held has a silent reverb.
//
// The response is synthesised at 48 kHz whatever the host's rate, and at any other rate converted to it, so the
// reverb has the same spectrum and level at every rate and is exactly the same at 48 kHz as it always was.
//
// The response is synthesised straight into the convolvers, a partition at a time, and is not kept anywhere else:
// at the longest tail the time-domain copies would add two fifths to the room's memory. What the room keeps
// instead is where the last loaded synthesis started (settings and noise state), from which
// copyImpulseResponse() replays the very same samples.
//
// Audio thread: a BlockAccess and the setters, which only take settingsLock, held by a pass just while it copies
// the settings. init() allocates and takes every lock blocking, so it belongs in the prepare step.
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
    using ZeroLatencyConvolverType = Convolution::ZeroLatencyConvolver<PartitionLength>;

    // The pass's helpers come from `pool` (the process's unless a test gives its own).
    explicit ReverbRoom(HelperPool& pool = HelperPool::shared()) : helpers(pool)
    {
        worker.startThread(juce::Thread::Priority::normal);
    }

    // A pass under way gives up at its next wait for another thread of the pass, so this takes no longer than
    // the work one thread has in hand.
    virtual ~ReverbRoom()
    {
        stopping = true;
        wakeRings();
        worker.stopThread(10000);
    }

    ReverbRoom(const ReverbRoom&) = delete;
    ReverbRoom& operator=(const ReverbRoom&) = delete;

    // Sets the response length for the longest tail at this rate (a whole number of partitions), clears the noise
    // filters, designs the conversion from the synthesis rate and runs the pass for the settings as they are, on
    // this thread and the pool's, which sizes the convolvers and loads them. Takes every lock blocking and
    // allocates, so it belongs in the prepare step.
    virtual void init(double newSampleRate)
    {
        // Designed before the locks are taken, which are then held only for the moment of the swap. A response of
        // the same length in seconds has more samples at a higher rate, and the convolution sums them all: the
        // gain keeps its level in every band.
        std::shared_ptr<const Resampling::Kernel> newConversion;
        if (std::isfinite(newSampleRate) && newSampleRate > 0.0 && newSampleRate != synthesisRate)
            newConversion =
                std::make_shared<const Resampling::Kernel>(synthesisRate, newSampleRate, synthesisRate / newSampleRate);

        const std::lock_guard<std::mutex> passGuard(passLock);
        {
            const juce::ScopedLock settingsGuard(settingsLock);
            sampleRate = newSampleRate;
            ++requests;
        }
        const juce::ScopedLock irGuard(irLock);
        noise.init(synthesisRate);
        irLength = irLengthFor(newSampleRate);
        conversion = std::move(newConversion);
        // Should the pass fail, the response reads as silence of the new length.
        loaded.reset();
        regenerate(snapshot(), true);
    }

    // Runs the pass for changes not yet in the response, if any, on this thread and the pool's, and returns when
    // it is published. For a state restored or settings changed before the first block, which then plays them
    // from its first sample (a convolver that has had no input takes a published response at once). Waits for a
    // pass under way; not for the audio thread.
    //
    // While a convolver crosses to the last response the spare sets are in use, and this returns at once, the
    // changes still pending: the worker tries again shortly, an offline block at its start.
    // Kept out of line: the audio thread calls it at every offline block, and a whole pass inlined there only
    // burdens the optimiser of the chain around it.
    [[gnu::noinline]] void loadPendingNow()
    {
        const std::lock_guard<std::mutex> passGuard(passLock);
        if (!isRegenerating())
            return;
        const Settings settings = snapshot();
        // A change of mode loads the other pair outright (regenerate()); otherwise the playing pair's spares.
        if (settings.zeroLatency == zeroLatencyLoaded &&
            !(zeroLatencyLoaded ? claimSpares(*zeroLatencyLeft, *zeroLatencyRight)
                                : claimSpares(convolverLeft, convolverRight)))
            return;
        regenerate(settings, false);
    }

    // Offline the passes run on the audio thread alone, at the start of a block (loadPendingNow()), so that where
    // they fall between the blocks, and so the render, never depends on how the threads are scheduled.
    void setOffline(bool isOffline) { offline = isOffline; }

    // The number of response samples for a rate: the longest tail, rounded up to whole partitions.
    static int irLengthFor(double rate)
    {
        const double samples = std::isfinite(rate) && rate > 0.0 ? rate * MaxTailMs * 0.001 : 0.0;
        const int exact = (int)std::min(samples, (double)maxIrLength);
        return (exact + PartitionLength - 1) / PartitionLength * PartitionLength;
    }

    // Setters for the synthesis settings, from any thread. Each returns at once; the worker picks a new value up
    // in its next pass (the value it has already wakes nobody).
    void setTail(double milliseconds) { store(tailMs, milliseconds); }
    void setSeed(int value) { store(seed, value); }
    void setCurve(int value) { store(curve, value); }
    void setSplit(bool value) { store(split, value); }
    void setFlip(bool value) { store(flip, value); }
    // Which convolvers play the response: those with a latency of PartitionLength (false) or the zero-latency
    // ones (true). The next pass loads the response into the chosen pair outright, and from then on they play and
    // later passes cross to new responses in them; the other pair is silenced, unheard. Setting the mode already
    // asked for wakes nobody.
    void setZeroLatency(bool value)
    {
        if (zeroLatency.load() != value)
            store(zeroLatency, value);
    }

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

    // Number of finished passes, and of those among them that failed and left the response as it was.
    int getPassCount() const { return passCount.load(); }
    int getFailedPassCount() const { return failedPasses.load(); }

    // Whether the last published response has yet to reach every part of both convolvers of the playing pair (they
    // cross at their block boundaries, the longest part within 4 partitions, or fade once it can). Waits for a
    // load under way: not for the audio thread.
    bool isCrossing() const
    {
        if (convolverLeft.isCrossing() || convolverRight.isCrossing())
            return true;
        const juce::ScopedLock irGuard(irLock);
        return zeroLatencyLoaded && (zeroLatencyLeft->isCrossing() || zeroLatencyRight->isCrossing());
    }

    // True while a setting change has not yet reached a published response (a pass is pending or runs).
    bool isRegenerating() const { return completedRequests.load() != requests.load(); }

    // Waits until every change made so far is in a published response, or until timeoutMs has passed; returns
    // whether it is. For tools and tests, never on the audio thread (a pass that waits for a crossing to end
    // needs the audio to go on; offline blocks build their responses themselves, loadPendingNow()).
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
    // when it goes. If init() holds the lock at that moment, the whole block's reverb is silent: process()
    // outputs zeros, the convolvers pause until a later block gets the lock, and late input is refused. Here the
    // playing pair takes a published response up, or ends a crossing (Convolver::beginBlock(),
    // ZeroLatencyConvolver::beginBlock()); a mode change loads outright under the lock.
    // In real time it never waits and allocates nothing. waitForResponse takes the lock instead, waiting for it:
    // for an offline block, which has built the response for its changes first (loadPendingNow()).
    class BlockAccess
    {
    public:
        BlockAccess(ReverbRoom& owner, bool waitForResponse) : room(owner), locked(lock(owner.irLock, waitForResponse))
        {
            if (locked && room.zeroLatencyLoaded)
            {
                room.zeroLatencyLeft->beginBlock();
                room.zeroLatencyRight->beginBlock();
            }
            else if (locked)
            {
                room.convolverLeft.beginBlock();
                room.convolverRight.beginBlock();
            }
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

        // Whether this block's reverb plays through the zero-latency convolvers (see setZeroLatency()).
        bool isZeroLatency() const { return locked && room.zeroLatencyLoaded; }

        // Runs one stereo sample through the convolvers, or outputs silence, leaving them where they are.
        void process(double& left, double& right)
        {
            if (!locked)
            {
                left = 0.0;
                right = 0.0;
            }
            else if (room.zeroLatencyLoaded)
            {
                room.zeroLatencyLeft->process(left);
                room.zeroLatencyRight->process(right);
            }
            else
            {
                room.convolverLeft.process(left);
                room.convolverRight.process(right);
            }
        }

        // Whether the reverb's output is zero and stays zero while its input does (Convolver::isDecayed()); a block
        // without the response is silent anyway.
        bool isDecayed() const
        {
            if (!locked)
                return true;
            if (room.zeroLatencyLoaded)
                return room.zeroLatencyLeft->isDecayed() && room.zeroLatencyRight->isDecayed();
            return room.convolverLeft.isDecayed() && room.convolverRight.isDecayed();
        }

        // The same as `count` process() calls with zero input, for a reverb that isDecayed().
        void skipSilence(int count)
        {
            if (!locked)
                return;
            if (room.zeroLatencyLoaded)
            {
                room.zeroLatencyLeft->skipSilence(count);
                room.zeroLatencyRight->skipSilence(count);
                return;
            }
            room.convolverLeft.skipSilence(count);
            room.convolverRight.skipSilence(count);
        }

        // The input index the next process() gives its sample in both convolvers, for addLateInput(); -1 when this
        // block's reverb is silent or has no latency to take late input in, and the sample goes nowhere late.
        std::int64_t nextInputIndex() const
        {
            return locked && !room.zeroLatencyLoaded ? room.convolverLeft.getInputCount() : -1;
        }

        // Adds `value` to the input sample with that index in one channel's convolver (0 left, 1 right) if it
        // still takes it (see Convolver::addLateInput()); returns whether it did. Refused while silent and by the
        // zero-latency convolvers.
        bool addLateInput(int channel, std::int64_t index, double value)
        {
            if (!locked || room.zeroLatencyLoaded)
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
        if (zeroLatencyLoaded)
            return (channel == 0 ? zeroLatencyLeft : zeroLatencyRight)->getNumPartitions();
        return (channel == 0 ? convolverLeft : convolverRight).getNumPartitions();
    }

    // Whether the last pass loaded the zero-latency pair (see setZeroLatency()). Waits for a pass in progress: not
    // for the audio thread.
    bool isZeroLatencyLoaded() const
    {
        const juce::ScopedLock irGuard(irLock);
        return zeroLatencyLoaded;
    }

    // Copies the response of the last pass that published, irLength samples per channel (all zero before the
    // first at this rate), by synthesising it once more from where that pass started. Waits for a pass in
    // progress and allocates: not for the audio thread.
    void copyImpulseResponse(std::vector<double>& left, std::vector<double>& right) const
    {
        const std::lock_guard<std::mutex> passGuard(passLock);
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
        // At most 15 characters, the most a Linux thread's name shows.
        explicit ReverbWorkerThread(ReverbRoom& owner) : juce::Thread("Brimvale worker"), room(&owner) {}

        void run() override
        {
            // Woken by every change and by stopThread(); a notification that the last pass already covered (it
            // arrived while that pass copied the settings) needs no second pass.
            while (!threadShouldExit())
            {
                if (!room->offline)
                    room->loadPendingNow();
                wait(room->isRegenerating() ? retryMs : -1);
            }
        }

    private:
        // How soon it tries again while a crossing holds the spare sets.
        static constexpr int retryMs = 2;
        ReverbRoom* room;
    };

    // One channel's response on its way from the thread that makes it to the threads that load it into the
    // convolvers, a partition at a time through a ring of a few partitions, so that making the samples (the
    // synthesis and the conversion) and transforming them run side by side, and the response never has to exist
    // whole. One writer; each reader takes every partition. The writer and the readers keep pace within a
    // partition or two, so a wait first yields for about a partition's work (spinTime), and then sleeps until the
    // other side moves: on a machine with more threads than cores (many rooms changing at once, a host's busy
    // audio threads) a thread that went on yielding would take the core from the very thread it waits for. A
    // wait gives up, throwing PassStopped, once the pass is to stop (another of its threads failed, or the room is
    // going): wake() rouses the sleepers for that, and a sleeper looks again at least every stopCheck anyway.
    class ResponseRing
    {
    public:
        static constexpr int maxReaders = 2;

        void reset(int readerCount, const ReverbRoom& passOwner)
        {
            owner = &passOwner;
            readers = readerCount;
            written.store(0);
            for (auto& r : taken)
                r.store(0);
        }

        // The writer's place for partition k, once every reader has taken partition k - slots.
        double* partitionToWrite(int64_t k)
        {
            waitUntil([&] { return k - oldestTaken() < slots; });
            return buffer[(size_t)(k % slots)].data();
        }

        void finishWriting(int64_t k)
        {
            written.store(k + 1);
            wake();
        }

        // Waits until partition k is written; the reader gives it back with finishReading().
        const double* partitionToRead(int64_t k)
        {
            waitUntil([&] { return written.load() > k; });
            return buffer[(size_t)(k % slots)].data();
        }

        void finishReading(int reader, int64_t k)
        {
            taken[(size_t)reader].store(k + 1);
            wake();
        }

        // Rouses the threads that sleep in a wait, if any: after the other side's progress, and when the pass is
        // to stop. The progress is stored before `sleepers` is read, and a sleeper counts itself before it looks
        // at the progress under sleepLock (all sequentially consistent), so one of the two sees the other.
        void wake()
        {
            if (sleepers.load() == 0)
                return;
            const std::lock_guard<std::mutex> guard(sleepLock);
            progress.notify_all();
        }

        // The writer's side of one channel: `length` samples of `response`'s channel, a partition at a time.
        template <typename Source> void write(Source& response, int channel, int length)
        {
            for (int64_t k = 0; k * PartitionLength < length; ++k)
            {
                const int count = std::min(PartitionLength, length - (int)(k * PartitionLength));
                response.writeChannel(channel, partitionToWrite(k), count);
                finishWriting(k);
            }
        }

        // The only reader's side, for one that wants its samples in other pieces than partitions: the next `count`
        // of the `total` the writer writes, from `position` on (silence past them).
        void readSamples(double* samples, int count, int64_t& position, int total)
        {
            while (count > 0 && position < total)
            {
                const int64_t k = position / PartitionLength;
                const int offset = (int)(position % PartitionLength);
                const int n = (int)std::min<int64_t>({count, PartitionLength - offset, total - position});
                const double* partition = partitionToRead(k);
                std::copy(partition + offset, partition + offset + n, samples);
                position += n;
                samples += n;
                count -= n;
                if (offset + n == PartitionLength || position == total)
                    finishReading(0, k);
            }
            std::fill(samples, samples + count, 0.0);
        }

        // A reader's side: the source of a convolver's load, taking the partitions from the ring in turn.
        auto reader(int index)
        {
            return [this, index, k = int64_t{0}](double* samples, int count) mutable
            {
                const double* partition = partitionToRead(k);
                std::copy(partition, partition + count, samples);
                finishReading(index, k++);
            };
        }

    private:
        static constexpr int slots = 4;
        // About the time a partition's transform takes, the longest that the other side is a moment away.
        static constexpr std::chrono::microseconds spinTime{50};
        static constexpr std::chrono::milliseconds stopCheck{2};

        template <typename Ready> void waitUntil(Ready&& ready)
        {
            const auto spinEnd = std::chrono::steady_clock::now() + spinTime;
            while (!ready())
            {
                if (owner->passShouldStop())
                    throw PassStopped{};
                if (std::chrono::steady_clock::now() >= spinEnd)
                    return sleepUntil(ready);
                std::this_thread::yield();
            }
        }

        template <typename Ready> void sleepUntil(Ready& ready)
        {
            std::unique_lock<std::mutex> guard(sleepLock);
            ++sleepers;
            while (!ready() && !owner->passShouldStop())
                progress.wait_for(guard, stopCheck);
            --sleepers;
            if (!ready())
                throw PassStopped{};
        }

        int64_t oldestTaken() const
        {
            int64_t oldest = taken[0].load();
            for (int r = 1; r < readers; ++r)
                oldest = std::min(oldest, taken[(size_t)r].load());
            return oldest;
        }

        std::array<std::array<double, PartitionLength>, slots> buffer{};
        std::atomic<int64_t> written{0};
        std::array<std::atomic<int64_t>, maxReaders> taken{};
        int readers = 1;
        const ReverbRoom* owner = nullptr;
        std::mutex sleepLock;
        std::condition_variable progress;
        std::atomic<int> sleepers{0};
    };

    struct PassStopped
    {
    };

    bool passShouldStop() const { return stopping.load() || passAbandoned.load(); }

    // Stops the pass under way: its threads that wait for each other give up (ResponseRing).
    void abandonPass()
    {
        passAbandoned = true;
        wakeRings();
    }

    void wakeRings()
    {
        for (auto* ring : {&ringLeft, &ringRight, &synthesisLeft, &synthesisRight})
            ring->wake();
    }

    struct Settings
    {
        double sampleRate, tailMs;
        int curve, seed, noiseType;
        bool split, flip, zeroLatency;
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
            // samples, then the start times a table of steps, so the pass (the time a change takes to be heard)
            // needs an exp per chunk instead of one per sample. The other curves are cheap as they are.
            isNatural = settings.curve == Curve::natural;
            if (isNatural && end > 0)
                for (int j = 0; j < decayChunk; ++j)
                    decayStep[(size_t)j] = std::exp((settings.flip ? -naturalDecayRate : naturalDecayRate) * j / end);
        }

        int remaining() const { return length - index; }

        // The next `count` samples (at most remaining()) into either channel; a null channel is skipped but
        // still drawn, so both channels stay in step.
        void write(double* left, double* right, int count) { writeHeard(left, right, count, {}); }

        // The next `count` samples of one channel (0 left, 1 right), for syntheses that make the channels side by
        // side, each from its own copy: each leaves out what only the other channels' values need. The right
        // channel plays the left one's noise when split is off; the right channel's own noise (the second value
        // of each pair) is then drawn by a copy of its own with drawRightNoise(), so that it goes on for later
        // passes. The left copy's state at the end is finishedWith() the copy that drew the right noise.
        void writeChannel(int channel, double* samples, int count)
        {
            if (channel == 0)
                writeHeard(samples, nullptr, count, {true, false});
            else
                writeHeard(nullptr, samples, count, {!settings.split, settings.split});
        }

        // Draws the rest of the right channel's own noise, heard by nobody when split is off, or the next
        // `count` of it (at most the rest).
        void drawRightNoise() { drawRightNoise(remaining()); }
        void drawRightNoise(int count) { writeHeard(nullptr, nullptr, std::min(count, remaining()), {false, true}); }

        // Draws the rest of the response, for the noise state at its end, taking the right channel's noise
        // memory from the copy that drew it (which draws its own rest first: a converted response need not have
        // read its synthesis to the end).
        const NoiseState& finishWith(Synthesis& rightNoise)
        {
            writeChannel(0, nullptr, remaining());
            rightNoise.drawRightNoise();
            noise.takeChannelState(rightNoise.noise, 1);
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

        // The next `count` samples of one channel (0 left, 1 right), for responses that make the channels side by
        // side (Synthesis::writeChannel()). A converted response reads its synthesis's samples from `synthesised`
        // when readFrom() gave it one, where another thread writes them (writeSynthesis()), so that the synthesis
        // and the conversion run side by side too.
        void writeChannel(int channel, double* samples, int count)
        {
            if (!converter.has_value())
                return synthesis.writeChannel(channel, samples, count);
            converter->write(channel == 0 ? samples : nullptr, channel == 1 ? samples : nullptr, count,
                             [this, channel](double* inLeft, double* inRight, int wanted)
                             {
                                 double* input = channel == 0 ? inLeft : inRight;
                                 if (synthesised != nullptr)
                                     return synthesised->readSamples(input, wanted, readPosition, synthesisLength);
                                 const int available = std::min(wanted, synthesis.remaining());
                                 synthesis.writeChannel(channel, input, available);
                                 std::fill(input + available, input + wanted, 0.0);
                             });
        }

        bool isConverted() const { return converter.has_value(); }

        void readFrom(ResponseRing* ring) { synthesised = ring; }

        // The whole synthesis of one channel into `ring`, for the thread that converts it with readFrom(ring).
        void writeSynthesis(ResponseRing& ring, int channel) { ring.write(synthesis, channel, synthesisLength); }

        Synthesis synthesis;

    private:
        std::optional<Resampling::RateConverter> converter;
        const int synthesisLength = synthesis.remaining();
        ResponseRing* synthesised = nullptr;
        int64_t readPosition = 0;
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
        if (setting.load() == (Value)value)
            return;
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
        settings.zeroLatency = zeroLatency;
        settings.request = requests;
        return settings;
    }

    // Claims both convolvers' spare sets, or neither.
    template <typename Convolver> static bool claimSpares(Convolver& left, Convolver& right)
    {
        if (!left.claimSpare())
            return false;
        if (!right.claimSpare())
        {
            left.releaseSpare();
            return false;
        }
        return true;
    }

    // One pass, with passLock held: synthesise both responses straight into the playing pair of convolvers, into
    // their spare sets (claimed by loadPendingNow(), published once both are built) or, for init(), loaded outright
    // under irLock. Each channel's samples are made from a synthesis of its own that makes the same noise and leaves
    // out what only the other channel needs. Without split both channels play the left one's samples, and the right
    // channel's synthesis only draws its own noise, which later passes go on from. A failure anywhere leaves the
    // playing response (and, for init(), whatever the convolvers hold) and is counted; the noise then goes on as if
    // the pass had loaded.
    void regenerate(const Settings& settings, bool outright)
    {
        // A pass that changes the mode loads the other pair outright under irLock, and the reverb is silent for
        // that pass (the host restarts its latency compensation anyway). The worker is the only writer of
        // zeroLatencyLoaded.
        std::optional<juce::ScopedLock> modeGuard;
        if (!outright && settings.zeroLatency != zeroLatencyLoaded)
        {
            modeGuard.emplace(irLock);
            outright = true;
        }
        const auto releaseSpares = [this, &settings]
        {
            if (settings.zeroLatency)
            {
                zeroLatencyLeft->releaseSpare();
                zeroLatencyRight->releaseSpare();
                return;
            }
            convolverLeft.releaseSpare();
            convolverRight.releaseSpare();
        };
        const int length = irLength.load();
        const Synthesis start = startSynthesis(settings, length);
        try
        {
            // Allocates (the converters, and the convolvers' room at init()) before either convolver changes.
            // Without split the right channel's synthesis only draws its noise, and needs no converter.
            Response left(start, conversion), right(start, settings.split ? conversion : nullptr);
            if (settings.zeroLatency && zeroLatencyLeft == nullptr)
            {
                auto newLeft = std::make_unique<ZeroLatencyConvolverType>();
                zeroLatencyRight = std::make_unique<ZeroLatencyConvolverType>(true);
                zeroLatencyLeft = std::move(newLeft);
            }
            if (outright)
            {
                if (settings.zeroLatency)
                {
                    zeroLatencyLeft->reserve(length);
                    zeroLatencyRight->reserve(length);
                }
                else
                {
                    convolverLeft.reserve(length);
                    convolverRight.reserve(length);
                }
            }
            passAbandoned = false;
            const auto load = [length, outright](auto& convolver, auto&& source)
            {
                if (outright)
                    return convolver.loadFrom(length, source);
                if (length > 0 && !convolver.buildSpareFrom(length, source))
                    throw PassStopped{}; // only init() changes the length, and it loads outright
            };
            const auto loadPair = [&](auto& targetLeft, auto& targetRight)
            {
                if (!loadSideBySide(settings, length, left, right, load, targetLeft, targetRight) &&
                    !loadAsPair(settings, left, right, load, targetLeft, targetRight))
                    loadInTurn(settings, start, left, right, load, targetLeft, targetRight);
            };
            if (settings.zeroLatency)
                loadPair(*zeroLatencyLeft, *zeroLatencyRight);
            else
                loadPair(convolverLeft, convolverRight);
            if (settings.zeroLatency && !zeroLatencyLoaded)
                silenceForLater(convolverLeft, convolverRight);
            if (!settings.zeroLatency)
            {
                zeroLatencyLeft.reset();
                zeroLatencyRight.reset();
            }
            // Changed only under irLock, which the audio thread holds while it reads it.
            if (zeroLatencyLoaded != settings.zeroLatency)
                zeroLatencyLoaded = settings.zeroLatency;
            if (!outright && length > 0 && settings.zeroLatency)
            {
                zeroLatencyLeft->publishSpare();
                zeroLatencyRight->publishSpare();
            }
            else if (!outright && length > 0)
            {
                convolverLeft.publishSpare();
                convolverRight.publishSpare();
            }
            noise = left.synthesis.finishWith(right.synthesis);
            loaded = start;
        }
        catch (...)
        {
            if (!outright)
                releaseSpares();
            Synthesis skipped = start;
            noise = skipped.finish();
            ++failedPasses;
        }
        ++passCount;
        completedRequests = settings.request;
        passFinished.signal();
    }

    // The pair that stops playing keeps the input it had, and a later load would play what that input had
    // committed to, long after it was heard. It gets a silent response instead, and plays out, unheard, whatever is
    // still committed, so that it starts from silence when it plays again. Its response's room is given back (the
    // pass that makes it play again reserves it): the zero-latency pair beside it is as large.
    static void silenceForLater(ConvolverType& left, ConvolverType& right)
    {
        for (auto* convolver : {&left, &right})
        {
            convolver->loadFrom(1, [](double* samples, int count) { std::fill_n(samples, count, 0.0); });
            for (int i = 0; i < PartitionLength; ++i)
            {
                double x = 0.0;
                convolver->process(x);
            }
            convolver->releaseRoom();
        }
    }

    // The pass on this thread and up to five of the pool's, side by side through rings: each channel's samples are
    // made on one (synthesised, and where the response is converted, converted on a second) and transformed into
    // its convolver on another. Without split the right channel's own noise is drawn on a thread of its own: it
    // costs about as much as the left samples, and on their thread it would make the pass half as long again.
    // Returns false, having done nothing, when the pool has not that many threads idle.
    template <typename Load, typename Convolver>
    bool loadSideBySide(const Settings& settings, int length, Response& left, Response& right, Load& load,
                        Convolver& targetLeft, Convolver& targetRight)
    {
        const bool converted = left.isConverted();
        // The job that makes one channel's samples: its synthesis, for the converter to read, or the samples.
        const auto makeSamples =
            [converted, length](Response& response, int channel, ResponseRing& synthesised, ResponseRing& ring)
        {
            return [&response, channel, &synthesised, &ring, converted, length]
            {
                if (converted)
                    response.writeSynthesis(synthesised, channel);
                else
                    ring.write(response, channel, length);
            };
        };
        std::vector<std::function<void()>> jobs;
        jobs.push_back(makeSamples(left, 0, synthesisLeft, ringLeft));
        if (settings.split)
            jobs.push_back(makeSamples(right, 1, synthesisRight, ringRight));
        else
            jobs.push_back([&] { right.synthesis.drawRightNoise(); });
        if (converted)
            jobs.push_back([&] { ringLeft.write(left, 0, length); });
        if (converted && settings.split)
            jobs.push_back([&] { ringRight.write(right, 1, length); });
        auto& rightRing = settings.split ? ringRight : ringLeft;
        jobs.push_back([&] { load(targetRight, rightRing.reader(settings.split ? 0 : 1)); });

        ringLeft.reset(settings.split ? 1 : 2, *this);
        for (auto* ring : {&ringRight, &synthesisLeft, &synthesisRight})
            ring->reset(1, *this);
        if (converted)
        {
            left.readFrom(&synthesisLeft);
            right.readFrom(&synthesisRight);
        }
        if (runWithHelpers(std::move(jobs), [&] { load(targetLeft, ringLeft.reader(0)); }))
            return true;
        left.readFrom(nullptr);
        right.readFrom(nullptr);
        return false;
    }

    // The pass on this thread and one of the pool's, for when the pool has too few threads idle for
    // loadSideBySide(): each makes one channel's samples and transforms them into its convolver. Without split this
    // thread makes the left samples for both, handing them to the other through a ring, and draws the right
    // channel's own noise on the way. Returns false, having done nothing, when no thread of the pool is idle.
    template <typename Load, typename Convolver>
    bool loadAsPair(const Settings& settings, Response& left, Response& right, Load& load, Convolver& targetLeft,
                    Convolver& targetRight)
    {
        std::vector<std::function<void()>> jobs;
        if (settings.split)
        {
            jobs.push_back([&] { load(targetRight, channelOf(right, 1)); });
            return runWithHelpers(std::move(jobs), [&] { load(targetLeft, channelOf(left, 0)); });
        }
        jobs.push_back([&] { load(targetRight, ringLeft.reader(0)); });
        ringLeft.reset(1, *this);
        return runWithHelpers(std::move(jobs),
                              [&]
                              {
                                  load(targetLeft,
                                       [&, k = int64_t{0}](double* samples, int count) mutable
                                       {
                                           double* partition = ringLeft.partitionToWrite(k);
                                           left.writeChannel(0, partition, count);
                                           right.synthesis.drawRightNoise(count);
                                           ringLeft.finishWriting(k++);
                                           std::copy_n(partition, count, samples);
                                       });
                              });
    }

    // Starts `jobs` on the pool's threads, all at once, and runs `own` on this thread beside them; returns false,
    // running nothing, when the pool has not that many threads idle. A job that fails stops the others (they give
    // up at their next wait), and the first failure is thrown here once every job has returned.
    template <typename Own> bool runWithHelpers(std::vector<std::function<void()>> jobs, Own&& own)
    {
        for (auto& job : jobs)
            job = [this, job = std::move(job)]
            {
                try
                {
                    job();
                }
                catch (...)
                {
                    abandonPass();
                    throw;
                }
            };
        HelperPool::Run run;
        if (!helpers.tryStart(run, std::move(jobs)))
            return false;
        std::exception_ptr failure;
        try
        {
            own();
        }
        catch (...)
        {
            abandonPass();
            failure = std::current_exception();
        }
        // The jobs touch the caller's frame until they return.
        while (!run.waitUntilDone(passWaitMs))
        {
        }
        if (failure == nullptr)
            failure = run.getError();
        if (failure != nullptr)
            std::rethrow_exception(failure);
        return true;
    }

    // A convolver's source of one channel of `response`.
    static auto channelOf(Response& response, int channel)
    {
        return [&response, channel](double* samples, int count) { response.writeChannel(channel, samples, count); };
    }

    // The pass on this thread alone, a channel after the other, when the pool is busy. Without split the right
    // convolver plays the left channel's samples, made once more from a copy of the synthesis.
    template <typename Load, typename Convolver>
    void loadInTurn(const Settings& settings, const Synthesis& start, Response& left, Response& right, Load& load,
                    Convolver& targetLeft, Convolver& targetRight)
    {
        load(targetLeft, channelOf(left, 0));
        if (settings.split)
            return load(targetRight, channelOf(right, 1));
        Response again(start, conversion);
        load(targetRight, channelOf(again, 0));
        right.synthesis.drawRightNoise();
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

    HelperPool& helpers;
    ReverbWorkerThread worker{*this};
    // A pass that stops: the room is going, or one of its threads failed. A thread of the pass that waits for
    // another gives up then (ResponseRing), and so no wait of a pass lasts for ever.
    std::atomic<bool> stopping{false};
    std::atomic<bool> passAbandoned{false};
    std::atomic<bool> offline{false};
    static constexpr int passWaitMs = 50;
    // Each channel's response at the host's rate, and at the synthesis rate where it is converted.
    ResponseRing ringLeft, ringRight, synthesisLeft, synthesisRight;

    // Synthesis settings: written under settingsLock by the setters and init(), copied by the worker under it.
    std::atomic<double> sampleRate{0.0};
    std::atomic<double> tailMs{0.0};
    std::atomic<int> irLength{0}; // a multiple of PartitionLength; changes with the buffers, under both locks
    std::atomic<bool> split{false};
    std::atomic<bool> flip{false};
    std::atomic<bool> zeroLatency{false};
    std::atomic<int> curve{natural};
    std::atomic<int> seed{0};
    std::atomic<int> noiseType{white};
    std::atomic<int> passCount{0};
    std::atomic<int> failedPasses{0};
    // Changes requested (counted under settingsLock) and the count covered by the last finished pass. The
    // worker's first pass at start-up counts as one request.
    std::atomic<unsigned> requests{1};
    std::atomic<unsigned> completedRequests{0};
    juce::WaitableEvent passFinished;

    // Owned by passLock, which a pass holds throughout: the noise state the next pass starts from, where the last
    // published response's synthesis started (none before the first pass at this rate), and the conversion from
    // the synthesis rate (none at that rate; init() changes it under irLock too).
    NoiseState noise;
    std::optional<Synthesis> loaded;
    std::shared_ptr<const Resampling::Kernel> conversion;

    // Setting writers hold this briefly; a pass holds it only while it copies the settings.
    juce::CriticalSection settingsLock;
    // Held by a pass from start to end, so that one runs at a time: the worker's, init()'s or loadPendingNow()'s.
    mutable std::mutex passLock;
    // Held by init() while it loads the convolvers outright; in real time the audio thread only try-locks it, once
    // per block (BlockAccess). Only init() loads outright, and only a pass builds the spares.
    juce::CriticalSection irLock;
    ConvolverType convolverLeft;
    // Its forward transforms fall on other samples than the left one's, so no sample carries both.
    ConvolverType convolverRight{true};
    // The zero-latency pair exists only while it plays (the pass that asks for it makes it, the one that leaves
    // it frees it, both under irLock): it is as large as the other pair.
    std::unique_ptr<ZeroLatencyConvolverType> zeroLatencyLeft, zeroLatencyRight;
    // Which pair the last pass loaded, and so which one plays.
    bool zeroLatencyLoaded = false;
};
} // namespace AudioDev
