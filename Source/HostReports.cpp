#include "HostReports.h"
#include "ParameterTable.h"
#include "Brimvale.h"

namespace
{
// Beyond the impulse response (tail length, after the pre-delay) the output goes on for:
// - the Shimmer's last frame: its pitch shifters spread each input sample over a frame of 2048 samples;
// - the Detune's delays, which sweep up to 11.3 ms at the deepest setting (wow 15 + 20 + 27 ms and flutter
//   3 x 2 ms, at a sixth of full depth, the most the Detune knob gives);
// - the high- and low-pass filters' ringing after the response ends, under -120 dB within 50 ms even at a 20 Hz
//   cutoff.
constexpr int kShimmerFrameSamples = Brimvale::PitchShifter::hop * Brimvale::PitchShifter::overlap;
constexpr double kDetuneLongestDelaySeconds =
    (AudioDev::Modulation::Wow::longestDelayMs + AudioDev::Modulation::Flutter::longestDelayMs) /
    Brimvale::kDetuneDepthDivisor / 1000.0;
constexpr double kFilterRingSeconds = 0.05;
} // namespace

TailReporter::TailReporter(juce::AudioProcessor& processorToNotify) : processor(processorToNotify) {}

TailReporter::~TailReporter()
{
    cancelPendingUpdate();
    if (state != nullptr)
    {
        state->removeParameterListener(idOf(Param::tail), this);
        state->removeParameterListener(idOf(Param::predelay), this);
    }
}

void TailReporter::follow(juce::AudioProcessorValueTreeState& stateToFollow)
{
    jassert(state == nullptr);
    state = &stateToFollow;
    tailMs = state->getRawParameterValue(idOf(Param::tail));
    preDelayMs = state->getRawParameterValue(idOf(Param::predelay));
    jassert(tailMs != nullptr && preDelayMs != nullptr);
    state->addParameterListener(idOf(Param::tail), this);
    state->addParameterListener(idOf(Param::predelay), this);
    tailSeconds = tailSecondsFor(double(tailMs->load()), double(preDelayMs->load()), sampleRate.load());
}

void TailReporter::setSampleRate(double newRate)
{
    if (std::isfinite(newRate) && newRate > 0.0)
        sampleRate = newRate;
    // The host that prepares the processor asks for the tail afterwards; a report now would mark a project
    // modified just by opening it.
    update(false);
}

double TailReporter::tailSecondsFor(double tailMs, double preDelayMs, double sampleRate)
{
    return (tailMs + preDelayMs) * 0.001 + kShimmerFrameSamples / sampleRate + kDetuneLongestDelaySeconds +
           kFilterRingSeconds;
}

TailReporter::ScopedRestore::ScopedRestore(TailReporter& reporterToQuieten) : reporter(reporterToQuieten)
{
    ++reporter.restoresInProgress;
}

TailReporter::ScopedRestore::~ScopedRestore()
{
    --reporter.restoresInProgress;
}

// Only an edit made on the message thread (the editor, the preset bar) is reported. The host's automation comes
// on its own threads: a report would mark the project modified while it plays, and the host knows its own
// changes. So does a host that restores a whole state.
void TailReporter::parameterChanged(const juce::String&, float)
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    update(restoresInProgress.load() == 0 && messageManager != nullptr && messageManager->isThisTheMessageThread());
}

// Any thread, the audio thread included (host automation): one atomic exchange.
void TailReporter::update(bool reportChange)
{
    if (tailMs == nullptr)
        return;
    const double newTail = tailSecondsFor(double(tailMs->load()), double(preDelayMs->load()), sampleRate.load());
    if (tailSeconds.exchange(newTail) != newTail && reportChange)
        triggerAsyncUpdate();
}

// JUCE 7.0.5's wrappers have no message of their own for a new tail: the VST3 wrapper asks the processor whenever
// the host asks for it, and this report marks the plug-in's state as changed (VST3) and sends LV2 hosts
// state:StateChanged, as the edit behind it does anyway.
void TailReporter::handleAsyncUpdate()
{
    processor.updateHostDisplay(juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged(true));
}

LatencyReporter::LatencyReporter(juce::AudioProcessor& processorToNotify) : processor(processorToNotify) {}

LatencyReporter::~LatencyReporter()
{
    cancelPendingUpdate();
    if (state != nullptr)
        state->removeParameterListener(idOf(Param::latency), this);
}

void LatencyReporter::follow(juce::AudioProcessorValueTreeState& stateToFollow)
{
    jassert(state == nullptr);
    state = &stateToFollow;
    state->addParameterListener(idOf(Param::latency), this);
    latency = latencyFor(state->getRawParameterValue(idOf(Param::latency))->load());
    reportNow();
}

void LatencyReporter::reportNow()
{
    const juce::ScopedLock lock(reportLock);
    processor.setLatencySamples(latency.load());
}

int LatencyReporter::latencyFor(float choice)
{
    return choice >= 0.5f ? 0 : Brimvale::kLatencySamples;
}

// A state restore or an edit comes on the message thread or the host's own; the host hears of the new latency
// from the message thread, where the formats' wrappers expect it (the VST3 one restarts the component). A host
// may also hand the unchanged value over with an audio block: only a real change posts a message.
void LatencyReporter::parameterChanged(const juce::String&, float newValue)
{
    const int newLatency = latencyFor(newValue);
    if (latency.exchange(newLatency) == newLatency)
        return;
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

// setLatencySamples() tells the host only when the value changes.
void LatencyReporter::handleAsyncUpdate()
{
    reportNow();
}

void announceParameterValuesToLv2Host(juce::AudioProcessor& processor)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}
