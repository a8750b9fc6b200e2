#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>

#include "Brimvale.h"
#include "HostReports.h"
#include "ParameterManager.h"
#include "ParameterTable.h"
#include "PresetManager.h"

class Template01AudioProcessor : public juce::AudioProcessor, public ParameterManager::CallbackListener
{
public:
    // The latency of the default mode (LATENCY_ID 4096); the other has none.
    static constexpr int kLatencySamples = Brimvale::kLatencySamples;
    static constexpr int kNumParameters = ParameterTable::kNumParameters;

    Template01AudioProcessor();
    ~Template01AudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void onParameterChanged(juce::String parameterID) override;
    void onStateRestored() override;

    // Written on the message thread (preset bar, state restore) and read when the state is saved; the
    // lock makes each access a whole-string copy.
    juce::String getPresetName() const;
    void setPresetName(const juce::String& newName);

    // The preset bar loaded this factory preset: it becomes the current program, and the host is told so.
    // Message thread.
    void factoryPresetLoaded(int program);

    // Properties of the parameter state tree itself (the editor keeps its window scale there). A host may
    // restore the state, which replaces the whole tree, on its own thread while the editor is open, so the
    // tree is only touched under the same lock as the state calls.
    juce::var getStateProperty(const juce::Identifier& name, const juce::var& defaultValue) const;
    void setStateProperty(const juce::Identifier& name, const juce::var& value);

    // Every parameter and the state the host saves (the editor's controls, the preset code, tests that set values
    // as a host does).
    juce::AudioProcessorValueTreeState& getValueTreeState() { return parameterManager.valueTreeState; }
    const juce::AudioProcessorValueTreeState& getValueTreeState() const { return parameterManager.valueTreeState; }

    // The dry and wet spectra the editor shows.
    SpectrumDataSource& getSpectrumDataSource() { return engine; }

    // Waits until the impulse response for the current settings is built, at most timeoutMs; false if it is not.
    // For offline work that wants the reverb from its first sample (the renderer's impulse response, tests).
    bool waitForReverb(int timeoutMs) { return engine.getReverbRoom().waitUntilIdle(timeoutMs); }

    // A block as processBlock() runs it, on double-precision samples (right == nullptr for mono): for callers that
    // want the engine's output before it is rounded to float.
    void processBlockInDouble(double* left, double* right, int numSamples);

    // The engine, read-only: for tests and benchmarks that check its state (targets, idle blocks, the impulse
    // response). Only the processor drives it.
    const Brimvale& getEngine() const { return engine; }
    // The impulse-response generator itself, for tests and benchmarks that hold or drive it as its worker and the
    // audio thread do.
    Brimvale::Reverb& getReverbRoom() { return engine.getReverbRoom(); }

private:
    void registerParameters();
    void cacheParameterValues();
    void deliverParameterChanges();

    // The program of that name, or -1.
    int programNamed(const juce::String& name) const;
    // Delivers the queued parameter changes, and after a prepare puts the smoothed settings on them.
    void startBlock();

    ParameterManager parameterManager;
    Brimvale engine;

    juce::String presetName;
    const juce::String stateTypeName;
    // The attribute of the saved state's root that names the current program where the preset name does not.
    static constexpr const char* kProgramAttribute = "PROGRAM";
    // The factory presets are the programs, each with the values its file sets, read once here so that a host
    // may choose one from any thread; the parameters a preset sets, in its order.
    juce::Array<juce::AudioProcessorParameter*> programParameters;
    std::vector<juce::String> programNames;
    std::vector<PresetValues> programValues;
    std::atomic<int> currentProgram{0};
    juce::CriticalSection presetNameLock;
    juce::CriticalSection stateTreeLock;
    // The current value of each parameter, in table order.
    std::array<std::atomic<float>*, kNumParameters> parameterValues{};
    TailReporter tailReporter{*this};
    LatencyReporter latencyReporter{*this};
    // Set by prepareToPlay: the first block starts the engine's smoothed settings on whatever values arrived
    // until then (a host may send the automation for the first sample with the first block).
    std::atomic<bool> jumpAtNextBlock{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Template01AudioProcessor)
};
