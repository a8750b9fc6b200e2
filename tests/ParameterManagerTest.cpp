#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "MessagePump.h"
#include "ParameterManager.h"
#include "PluginProcessor.h"

#include <atomic>
#include <thread>

namespace
{
// A bare processor with a few parameters, recording every callback with the value it read.
class RecordingProcessor : public juce::AudioProcessor, public ParameterManager::CallbackListener
{
public:
    RecordingProcessor() : manager(*this, this)
    {
        for (const char* id : {"A_ID", "B_ID", "C_ID"})
            manager.addNew(id, id, "", juce::NormalisableRange<float>(0.0f, 100.0f, 1.0f), 0.0f);
        manager.valueTreeState.state = juce::ValueTree("Test");
    }

    void onParameterChanged(juce::String parameterID) override
    {
        calls.add(parameterID);
        values.add(manager.valueTreeState.getRawParameterValue(parameterID)->load());
        if (onCallback)
            onCallback();
    }

    void onStateRestored() override { calls.add("restored"); }

    void set(const juce::String& id, float value)
    {
        auto* parameter = manager.valueTreeState.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    void drainAndForget()
    {
        manager.update();
        calls.clear();
        values.clear();
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    ParameterManager manager;
    juce::StringArray calls;
    juce::Array<float> values;
    std::function<void()> onCallback;
};
} // namespace

TEST(ParameterManager, FirstDrainDeliversEveryRegisteredParameterInOrderOnce)
{
    RecordingProcessor processor;
    processor.manager.update();
    EXPECT_EQ(processor.calls, juce::StringArray({"A_ID", "B_ID", "C_ID"}));

    processor.calls.clear();
    processor.manager.update();
    EXPECT_TRUE(processor.calls.isEmpty()) << "an empty queue makes no callback";
}

TEST(ParameterManager, CoalescesChangesAndKeepsOrderOfFirstChange)
{
    RecordingProcessor processor;
    processor.drainAndForget();

    for (int i = 1; i <= 10; ++i)
        processor.set("B_ID", static_cast<float>(i));
    processor.set("C_ID", 5.0f);
    processor.set("B_ID", 42.0f);
    processor.manager.update();

    EXPECT_EQ(processor.calls, juce::StringArray({"B_ID", "C_ID"}));
    EXPECT_EQ(processor.values[0], 42.0f) << "the callback reads the latest value";
    EXPECT_EQ(processor.values[1], 5.0f);
}

TEST(ParameterManager, BusyLockDeliversNothingAndChangesDuringDrainArriveNextBlock)
{
    RecordingProcessor processor;
    processor.drainAndForget();
    processor.set("C_ID", 1.0f);
    processor.set("A_ID", 2.0f);

    // A drain on another thread holds the queue's lock while its first callback waits.
    juce::WaitableEvent insideCallback, releaseCallback;
    processor.onCallback = [&]
    {
        if (processor.calls.size() == 1)
        {
            insideCallback.signal();
            releaseCallback.wait(5000);
        }
    };
    std::thread drainer([&] { processor.manager.update(); });
    ASSERT_TRUE(insideCallback.wait(5000));

    // While the lock is held, a block delivers nothing and returns at once.
    const auto callsBefore = processor.calls.size();
    processor.manager.update();
    EXPECT_EQ(processor.calls.size(), callsBefore);

    // A writer arriving during the drain waits for it, and its change lands in the fresh queue.
    std::thread writer([&] { processor.set("B_ID", 9.0f); });
    juce::Thread::sleep(20);
    releaseCallback.signal();
    drainer.join();
    writer.join();
    processor.onCallback = nullptr;
    EXPECT_EQ(processor.calls, juce::StringArray({"C_ID", "A_ID"})) << "everything queued is delivered once";

    processor.manager.update();
    EXPECT_EQ(processor.calls, juce::StringArray({"C_ID", "A_ID", "B_ID"}));
    EXPECT_EQ(processor.values.getLast(), 9.0f);
}

// A restored state arrives as one change: an update() while it is being restored delivers nothing (not even a change
// queued before it), the next one delivers every value the restore changed and then reports the restore.
TEST(ParameterManager, ARestoredStateArrivesWholeAndIsReported)
{
    RecordingProcessor processor;
    processor.drainAndForget();
    processor.set("B_ID", 3.0f);

    auto tree = processor.manager.valueTreeState.copyState();
    for (auto child : tree)
        if (child.getProperty("id").toString() != "B_ID")
            child.setProperty("value", child.getProperty("id").toString() == "A_ID" ? 10.0 : 20.0, nullptr);

    // A block that falls while the restore is setting the parameters, one by one.
    struct BlockDuringRestore : juce::AudioProcessorValueTreeState::Listener
    {
        explicit BlockDuringRestore(RecordingProcessor& p) : processor(p) {}
        void parameterChanged(const juce::String&, float) override
        {
            processor.manager.update();
            deliveredDuringRestore += processor.calls.size();
        }
        RecordingProcessor& processor;
        int deliveredDuringRestore = 0;
    } block(processor);
    processor.manager.valueTreeState.addParameterListener("A_ID", &block);
    juce::CriticalSection treeLock;
    processor.manager.replaceState(tree, treeLock);
    processor.manager.valueTreeState.removeParameterListener("A_ID", &block);
    EXPECT_EQ(block.deliveredDuringRestore, 0);

    processor.manager.update();
    EXPECT_EQ(processor.calls, juce::StringArray({"B_ID", "A_ID", "C_ID", "restored"}));
    EXPECT_EQ(processor.values[1], 10.0f);
    EXPECT_EQ(processor.values[2], 20.0f);

    processor.calls.clear();
    processor.manager.update();
    EXPECT_TRUE(processor.calls.isEmpty()) << "the restore is reported once";
}

namespace
{
// The values the host side hears of each parameter, in order, and how often the value-tree state's listeners
// (the engine's queue) hear of PANEL_OPEN_ID.
class HostSide : public juce::AudioProcessorListener, public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit HostSide(Template01AudioProcessor& p) : processor(p)
    {
        processor.addListener(this);
        processor.getValueTreeState().addParameterListener("PANEL_OPEN_ID", this);
    }
    ~HostSide() override
    {
        processor.getValueTreeState().removeParameterListener("PANEL_OPEN_ID", this);
        processor.removeListener(this);
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        heard[static_cast<Param>(index)].push_back(value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void parameterChanged(const juce::String&, float) override { ++panelChangesQueued; }

    // As a host sets it: a normalised value, told to every listener.
    void set(Param param, float normalised)
    {
        processor.getValueTreeState().getParameter(idOf(param))->setValueNotifyingHost(normalised);
    }

    Template01AudioProcessor& processor;
    std::map<Param, std::vector<float>> heard;
    int panelChangesQueued = 0;
};
} // namespace

TEST(ParameterManager, SelectorsAnswerAValueBetweenPositionsWithThePositionTheyTook)
{
    Template01AudioProcessor processor;
    HostSide host(processor);

    host.set(Param::panelOpen, 0.17f); // between "0" and "1" of four positions: takes 1
    host.set(Param::split, 0.3f);      // a switch: off
    host.set(Param::flip, 1.0f);       // on a position already
    host.set(Param::mix, 0.5523f);     // continuous: its 1 % steps are not answered
    pumpMessagesFor(3 * ParameterManager::kAnnounceIntervalMs);

    EXPECT_EQ(host.heard[Param::panelOpen], std::vector<float>({0.17f, 1.0f / 3.0f}));
    EXPECT_EQ(host.heard[Param::split], std::vector<float>({0.3f, 0.0f}));
    EXPECT_EQ(host.heard[Param::flip], std::vector<float>({1.0f}));
    EXPECT_EQ(host.heard[Param::mix], std::vector<float>({0.5523f}));
    EXPECT_FLOAT_EQ(processor.getValueTreeState().getRawParameterValue("PANEL_OPEN_ID")->load(), 1.0f);
    // The answer is no new value for the engine.
    EXPECT_EQ(host.panelChangesQueued, 1);
}
