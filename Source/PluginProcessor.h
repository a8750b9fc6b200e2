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
    static constexpr int kLatencySamples = 4096;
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

    ParameterManager parameterManager;
    Brimvale engine;

private:
    void registerParameters();
    void cacheParameterValues();
    void deliverParameterChanges();

    // The program of that name, or -1.
    int programNamed(const juce::String& name) const;

    juce::String presetName;
    const juce::String stateTypeName;
    // The factory presets are the programs, each with the values its file sets, read once here so that a host
    // may choose one from any thread.
    std::vector<juce::String> programNames;
    std::vector<PresetValues> programValues;
    std::atomic<int> currentProgram{0};
    juce::CriticalSection presetNameLock;
    juce::CriticalSection stateTreeLock;
    // The current value of each parameter, in table order.
    std::array<std::atomic<float>*, kNumParameters> parameterValues{};
    TailReporter tailReporter{*this};
    // Set by prepareToPlay: the first block starts the engine's smoothed settings on whatever values arrived
    // until then (a host may send the automation for the first sample with the first block).
    std::atomic<bool> jumpAtNextBlock{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Template01AudioProcessor)
};
