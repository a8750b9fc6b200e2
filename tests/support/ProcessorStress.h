// Drives one audio processor from several threads at once, the way a host, its automation and a user do:
// an audio thread processes blocks of random sizes, a control thread stops it now and then to change the
// channel layout and prepare at another sample rate, an automation thread sets every parameter to random
// and extreme values, the state is saved and restored and a program chosen at random moments, and the
// message thread opens, paints, resizes and closes the editor. Works on our processor directly and on a
// hosted plug-in instance.
#pragma once

#include <JuceHeader.h>

#include "MessagePump.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace ProcessorStress
{
struct Options
{
    double seconds = 2.0;
    int minimumBlockSize = 1;
    int maximumBlockSize = 4096;
    std::vector<double> sampleRates{22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    // Where preparation and the state calls happen: each on a thread of its own, which our processor must
    // cope with, or both on the message thread, as hosts of the plug-in formats do (JUCE's own LV2 hosting,
    // for one, must not save the state while another thread prepares).
    bool hostCallsOnOwnThreads = true;
    // How long the audio thread runs between two preparations.
    int runMilliseconds = 150;
    // Fed into one block now and then: NaN and infinite samples must not reach the output.
    bool feedNonFiniteSamples = false;
    bool openEditor = true;
    // The run goes on past `seconds` (up to four times as long) until the audio, automation and state loops
    // have each gone round this many times: on a slow machine a state restore, which builds the response before
    // it returns, can take a good part of a second.
    int minimumRounds = 0;
};

struct Result
{
    long long blocks = 0;
    long long samples = 0;
    long long nonFiniteOutputSamples = 0;
    int preparations = 0;
    int layoutsMono = 0;
    int automationPasses = 0;
    int statesRestored = 0;
    int programsChosen = 0;
    int editorsOpened = 0;
};

namespace detail
{
inline bool isSupported(juce::AudioProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return processor.checkBusesLayoutSupported(layout);
}

// Stops the host's preparation thread and the audio thread from running at the same time, as the callback
// lock of a host's audio player does; the audio thread steps aside between blocks when asked.
class CallbackLock
{
public:
    void lockForPreparation()
    {
        preparationWaiting = true;
        mutex.lock();
        preparationWaiting = false;
    }
    void unlockAfterPreparation() { mutex.unlock(); }

    std::mutex mutex;
    std::atomic<bool> preparationWaiting{false};
};
} // namespace detail

// Runs all threads for options.seconds (see Options::minimumRounds) and returns what they did. The calling thread must
// be the message thread. The processor must have been prepared once; it is left prepared at the last rate.
inline Result run(juce::AudioProcessor& processor, const Options& options)
{
    Result result;
    std::atomic<bool> stop{false};
    std::atomic<long long> blocks{0}, samples{0}, nonFinite{0};
    std::atomic<int> preparations{0}, mono{0}, automationPasses{0}, statesRestored{0}, programsChosen{0};
    detail::CallbackLock callbackLock;

    const bool canBeMono = detail::isSupported(processor, juce::AudioChannelSet::mono());
    const auto& parameters = processor.getParameters();

    // Noise to copy from, made once so the audio thread spends its time in the processor.
    std::vector<float> noise(static_cast<size_t>(options.maximumBlockSize) * 4 + 1);
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (auto& sample : noise)
            sample = uniform(random);
    }

    std::thread audioThread(
        [&]
        {
            std::mt19937 random(1);
            juce::AudioBuffer<float> buffer(2, options.maximumBlockSize);
            juce::MidiBuffer midi;
            std::uniform_int_distribution<int> blockSize(options.minimumBlockSize, options.maximumBlockSize);
            std::uniform_int_distribution<size_t> offset(0, noise.size() -
                                                                static_cast<size_t>(options.maximumBlockSize) - 1);
            std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
            long long blockCount = 0;

            while (!stop)
            {
                if (callbackLock.preparationWaiting)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }

                const std::lock_guard<std::mutex> guard(callbackLock.mutex);
                const int channels =
                    juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
                const int numSamples = blockSize(random);
                juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), channels, numSamples);
                for (int channel = 0; channel < channels; ++channel)
                    block.copyFrom(channel, 0, noise.data() + offset(random), numSamples);

                if (options.feedNonFiniteSamples && numSamples > 0 && blockCount % 5 == 3)
                {
                    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity()};
                    for (const float value : bad)
                        block.setSample(static_cast<int>(random() % static_cast<unsigned>(channels)),
                                        static_cast<int>(random() % static_cast<unsigned>(numSamples)), value);
                }

                // Host automation arrives on the audio thread too, just before the block it belongs to.
                if (!parameters.isEmpty())
                {
                    auto* parameter = parameters[static_cast<int>(random() % static_cast<unsigned>(parameters.size()))];
                    const float value = uniform(random);
                    parameter->setValue(value);
                    parameter->sendValueChangedMessageToListeners(value);
                }

                processor.processBlock(block, midi);

                long long bad = 0;
                for (int channel = 0; channel < processor.getTotalNumOutputChannels(); ++channel)
                    for (int i = 0; i < numSamples; ++i)
                        if (!std::isfinite(block.getSample(channel, i)))
                            ++bad;
                nonFinite += bad;
                samples += numSamples;
                blocks = ++blockCount;
            }
        });

    std::mt19937 preparationRandom(2);
    auto prepareAgain = [&]
    {
        auto& random = preparationRandom;
        callbackLock.lockForPreparation();
        processor.releaseResources();
        const bool useMono = canBeMono && random() % 3 == 0;
        const auto set = useMono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        processor.setBusesLayout(layout);
        const double rate = options.sampleRates[random() % options.sampleRates.size()];
        processor.setRateAndBufferSizeDetails(rate, options.maximumBlockSize);
        processor.prepareToPlay(rate, options.maximumBlockSize);
        callbackLock.unlockAfterPreparation();

        ++preparations;
        if (useMono)
            ++mono;
    };

    std::thread controlThread;
    if (options.hostCallsOnOwnThreads)
        controlThread = std::thread(
            [&]
            {
                while (!stop)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.runMilliseconds));
                    if (!stop)
                        prepareAgain();
                }
            });

    std::thread automationThread(
        [&]
        {
            std::mt19937 random(3);
            std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
            while (!stop)
            {
                // Every parameter, the reverb's shape among them, many times a second: a third of the values
                // at the ends of the range.
                for (auto* parameter : parameters)
                {
                    const auto choice = random() % 6;
                    const float value = choice == 0 ? 0.0f : choice == 1 ? 1.0f : uniform(random);
                    parameter->beginChangeGesture();
                    parameter->setValueNotifyingHost(value);
                    parameter->endChangeGesture();
                }
                ++automationPasses;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

    // Saves, then restores either that state or an earlier one; now and then chooses a program instead, as a
    // host's preset menu does.
    std::mt19937 stateRandom(4);
    juce::MemoryBlock earlierState;
    auto roundTripState = [&]
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        const auto& restore = earlierState.isEmpty() || stateRandom() % 2 == 0 ? state : earlierState;
        processor.setStateInformation(restore.getData(), static_cast<int>(restore.getSize()));
        ++statesRestored;
        if (processor.getNumPrograms() > 1 && stateRandom() % 3 == 0)
        {
            processor.setCurrentProgram(
                static_cast<int>(stateRandom() % static_cast<unsigned>(processor.getNumPrograms())));
            ++programsChosen;
        }
        if (stateRandom() % 4 == 0)
            earlierState = state;
    };

    std::thread stateThread;
    if (options.hostCallsOnOwnThreads)
        stateThread = std::thread(
            [&]
            {
                while (!stop)
                {
                    roundTripState();
                    std::this_thread::sleep_for(std::chrono::milliseconds(3 + static_cast<int>(stateRandom() % 20)));
                }
            });

    // The message thread: editors come and go while everything else runs; their timers poll the parameters
    // and the spectrum views read the engine.
    std::mt19937 random(5);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto end = start + options.seconds * 1000.0;
    const auto latestEnd = start + options.seconds * 4000.0;
    const auto goOn = [&]
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const bool fewRounds = blocks < options.minimumRounds || automationPasses < options.minimumRounds ||
                               statesRestored < options.minimumRounds;
        return now < end || (fewRounds && now < latestEnd);
    };
    auto nextPreparation = juce::Time::getMillisecondCounterHiRes() + options.runMilliseconds;
    while (goOn())
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(
            options.openEditor && processor.hasEditor() ? processor.createEditorIfNeeded() : nullptr);
        if (editor != nullptr)
        {
            ++result.editorsOpened;
            const int baseWidth = editor->getWidth();
            const int baseHeight = editor->getHeight();
            for (int frame = 0; frame < 3; ++frame)
            {
                pumpMessagesFor(10 + static_cast<int>(random() % 30));
                if (editor->isResizable())
                {
                    // As a drag on the resize corner would: the window stores its new scale in the state.
                    const double scale = 1.0 + static_cast<double>(random() % 5) * 0.5;
                    editor->setSize(juce::roundToInt(baseWidth * scale), juce::roundToInt(baseHeight * scale));
                }
                juce::ignoreUnused(editor->createComponentSnapshot(editor->getLocalBounds()));
                if (!options.hostCallsOnOwnThreads)
                    roundTripState();
            }
        }
        else
        {
            pumpMessagesFor(30);
            if (!options.hostCallsOnOwnThreads)
                roundTripState();
        }
        // As a host's wrapper does: the processor forgets its editor before the editor goes.
        if (editor != nullptr)
            processor.editorBeingDeleted(editor.get());
        editor.reset();
        pumpMessagesFor(static_cast<int>(random() % 10));
        if (!options.hostCallsOnOwnThreads && juce::Time::getMillisecondCounterHiRes() >= nextPreparation)
        {
            prepareAgain();
            nextPreparation = juce::Time::getMillisecondCounterHiRes() + options.runMilliseconds;
        }
    }

    stop = true;
    audioThread.join();
    if (controlThread.joinable())
        controlThread.join();
    automationThread.join();
    if (stateThread.joinable())
        stateThread.join();
    pumpMessagesFor(20);

    result.blocks = blocks;
    result.samples = samples;
    result.nonFiniteOutputSamples = nonFinite;
    result.preparations = preparations;
    result.layoutsMono = mono;
    result.automationPasses = automationPasses;
    result.programsChosen = programsChosen;
    result.statesRestored = statesRestored;
    return result;
}
} // namespace ProcessorStress
