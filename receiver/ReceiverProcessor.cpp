/*
 * Plays the received stream into the host's output, adds talkback and records the level trail the
 * face draws. Connection calls start or stop the engine and are refused until a sign-in token has
 * been found. In processBlock the audio is read from the engine's jitter buffer, copied straight
 * across or resampled through two queues, then mixed with talkback and tapped for the trail.
 * Settings and state cross between threads through atomics such as the latency target, the rate
 * generation and trailReset. prepareToPlay has to size the buffers before blocks arrive.
 */
#include "ReceiverProcessor.h"

#include "FaceArt.h"

#include "ReceiverEditor.h"

#include <SharedSettings.h>

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr int minimumTargetFrames = 256;
constexpr int queueReserve = 65536;
constexpr int maxFramesPerRefill = 192;
// Each refill reads at most 192 + 64 = 256 frames, which the smallest readScratch from
// prepareToPlay just holds.
constexpr int refillPadding = 64;

// Grows an audio-thread scratch vector; only a host that sends blocks larger than announced makes it allocate.
void ensureSize(std::vector<float>& scratch, size_t size)
{
    if (scratch.size() < size)
        scratch.resize(size);
}
} // namespace

ReceiverProcessor::ReceiverProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    auto parameter = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"buffer", 1}, "Latency", juce::NormalisableRange<float>(64.0f, 1000.0f, 1.0f), 250.0f);
    // addParameter takes ownership, so the plain pointer is kept first for reading the value
    // later.
    latency = parameter.get();
    addParameter(parameter.release());

    browser.start();
    // The face art's pictures are checked on the art's own thread while the host goes on; an editor opened
    // later finds them ready.
    FaceArt::shared();
    // The next three calls depend on their order: the token is read from the opened settings, and
    // connectToAddress does nothing until it has been found.
    SharedSettings::open(appProperties);
    signInUnlocked();
    connectFromEnvironment();
}

void ReceiverProcessor::connectFromEnvironment()
{
    // Diagnostic switch for driving the plug-in in a host without its face: "[code@]host:port".
    const auto address = juce::SystemStats::getEnvironmentVariable("QUORVEL_CONNECT_ON_LOAD", {}).trim();
    // Splits at the last "@" and the last ":", so "a@b@host:9000" gives code "a@b", host "host"
    // and port 9000.
    const auto hostAndPort = address.fromLastOccurrenceOf("@", false, false);
    const auto portText = hostAndPort.fromLastOccurrenceOf(":", false, false);
    const auto port = portText.getIntValue();
    // Without a colon portText is the whole string, so "9000" alone would pass as a port. The
    // digit test is needed because getIntValue reads "90x" as 90; an empty port gives 0 and is
    // refused.
    if (!hostAndPort.containsChar(':') || !portText.containsOnly("0123456789") || port <= 0 || port > 65535)
        return;
    const auto code = address.containsChar('@') ? address.upToLastOccurrenceOf("@", false, false) : juce::String();
    connectToAddress(hostAndPort.upToLastOccurrenceOf(":", false, false), port, code);
}

ReceiverProcessor::~ReceiverProcessor()
{
    // The background work is ended here, while the members still exist.
    FaceArt::waitForSharedCheck();
    engine.stop();
    browser.stop();
}

bool ReceiverProcessor::signInUnlocked()
{
    // Once a token has been found, later calls answer from the flag without rereading the
    // settings.
    if (signedIn.load())
        return true;
    if (SharedSettings::rereadToken(appProperties).isNotEmpty())
        signedIn.store(true);
    return signedIn.load();
}

void ReceiverProcessor::connectTo(const BonjourBrowser::Sender& sender)
{
    if (!signedIn.load())
        return;
    // Cleared so that liveName shows the sender's own name and not the words for a coded stream.
    streamCode = {};
    engine.connect(sender.host, sender.port, sender.name, {});
}

void ReceiverProcessor::connectToAddress(const juce::String& host, int port, const juce::String& code)
{
    if (!signedIn.load())
        return;
    // Has the form "code@host:port", or "host:port" without a code. It labels the connection and
    // is saved with the project.
    lastAddressLabel = (code.isNotEmpty() ? code + "@" : juce::String()) + host + ":" + juce::String(port);
    streamCode = code;
    engine.connect(host, port, lastAddressLabel, code);
}

void ReceiverProcessor::disconnectFromSender()
{
    streamCode = {};
    engine.stop();
}

juce::AudioProcessorEditor* ReceiverProcessor::createEditor()
{
    return new ReceiverEditor(*this);
}

bool ReceiverProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void ReceiverProcessor::getStateInformation(juce::MemoryBlock& block)
{
    block.reset();
    juce::MemoryOutputStream out(block, false);
    // setStateInformation reads these fields in the same order; a new field belongs at the end
    // with a higher version.
    out.writeInt(stateVersion);
    out.writeFloat(latency->get());
    out.writeString(lastAddressLabel);
}

void ReceiverProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    juce::MemoryInputStream in(data, (size_t)sizeInBytes, false);
    // Data too short for an integer reads as 0, which the version test rejects.
    const int version = in.readInt();
    if (version <= 0)
        return;

    auto savedLatency = in.readFloat();
    // A damaged project could hold NaN or infinity, which the parameter would pass on to the audio thread.
    if (!std::isfinite(savedLatency))
        savedLatency = 0.0f;
    // The conversion limits the value to the parameter's range, so the 0 put in for a damaged
    // value becomes 64 ms.
    latency->setValueNotifyingHost(latency->convertTo0to1(savedLatency));

    // Version 1 ends after the latency, so the label is left as it was.
    if (version != 1)
        lastAddressLabel = in.readString();
}

void ReceiverProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    // One trail point per quarter second: 12000 samples at 48 kHz. The next line keeps it at 1 or
    // more when the rate is unset.
    const auto decimation = (int)(0.25 * sampleRate);
    trailDecimation = decimation < 2 ? 1 : decimation;

    readScratch.assign((size_t)std::max(256, 4 * maximumBlockSize) * 2, 0.0f);
    talkbackBlock.assign((size_t)std::max(64, maximumBlockSize), 0.0f);

    if (sampleRate > 0)
        engine.hostRate.store(sampleRate);

    queueL.clear();
    queueR.clear();
    // Reserved ahead so that push_back on the audio thread need not allocate while a queue stays
    // below this size.
    queueL.reserve(queueReserve);
    queueR.reserve(queueReserve);
    resetConverters();
}

void ReceiverProcessor::resetConverters()
{
    interpL.reset();
    interpR.reset();
}

void ReceiverProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels <= 0 || n <= 0)
        return;

    float* left = buffer.getWritePointer(0);
    float* right = channels >= 2 ? buffer.getWritePointer(1) : nullptr;
    const double streamRate = engine.streamRate.load();

    // Without a stream the block is silent, yet it is still tapped, so the trail moves on with
    // zeros.
    if (!engine.isThreadRunning() || streamRate <= 0)
    {
        buffer.clear();
        mixTalkback(left, right, n);
        tapOutput(left, right != nullptr ? right : left, n);
        return;
    }

    // Milliseconds to frames at the stream's rate: 250 ms at 48 kHz is 12000 frames.
    const auto targetFrames = (int)((double)latency->get() * streamRate / 1000.0);
    engine.jitter.target.store(std::max(minimumTargetFrames, targetFrames));

    const int generation = engine.rateGeneration.load();
    // A new generation means the queued samples and the converters' history belong to an earlier
    // rate, so both are dropped.
    if (generation != seenRateGeneration)
    {
        seenRateGeneration = generation;
        queueL.clear();
        queueR.clear();
        resetConverters();
    }

    const double hostRate = getSampleRate();
    // Rates less than 0.5 Hz apart count as equal, and an unknown host rate also skips conversion.
    if (hostRate <= 0 || std::abs(streamRate - hostRate) < 0.5)
        renderDirect(left, right, n);
    else
        renderConverted(left, right, n, streamRate / hostRate);

    mixTalkback(left, right, n);
    tapOutput(left, right != nullptr ? right : left, n);
}

void ReceiverProcessor::renderDirect(float* left, float* right, int n)
{
    ensureSize(readScratch, (size_t)n * 2);
    engine.jitter.read(readScratch.data(), n);
    for (int i = 0; i < n; ++i)
    {
        // The jitter buffer delivers left and right interleaved; on a mono output the left sample
        // is the one played.
        left[i] = readScratch[(size_t)i * 2];
        if (right != nullptr)
            right[i] = readScratch[(size_t)i * 2 + 1];
    }
}

void ReceiverProcessor::renderConverted(float* left, float* right, int n, double ratio)
{
    // The input this block needs, plus 8 spare frames: 512 frames from 44.1 to 48 kHz take 471 + 8
    // = 479.
    const int need = (int)std::ceil((double)n * ratio) + 8;
    refillQueues(need);

    const int used = interpL.process(ratio, queueL.data(), left, n);
    if (right != nullptr)
        interpR.process(ratio, queueR.data(), right, n);

    // Both queues are cut by the left converter's count, even on mono where the right one does not
    // run, so they stay the same length. What is left over starts the next block, and the minimum
    // keeps the erase within the queue.
    const auto consumed = (std::ptrdiff_t)std::min((size_t)used, queueL.size());
    queueL.erase(queueL.begin(), queueL.begin() + consumed);
    queueR.erase(queueR.begin(), queueR.begin() + std::min(consumed, (std::ptrdiff_t)queueR.size()));
}

void ReceiverProcessor::refillQueues(int need)
{
    while ((int)queueL.size() < need)
    {
        // The padding lets k never fall below 65, so the loop ends. A need of 479 from empty
        // queues takes two reads of 256 frames.
        const int k = std::min(need - (int)queueL.size(), maxFramesPerRefill) + refillPadding;
        ensureSize(readScratch, (size_t)k * 2);
        engine.jitter.read(readScratch.data(), k);
        for (int i = 0; i < k; ++i)
        {
            queueL.push_back(readScratch[(size_t)i * 2]);
            queueR.push_back(readScratch[(size_t)i * 2 + 1]);
        }
    }
}

void ReceiverProcessor::mixTalkback(float* left, float* right, int n)
{
    if (!engine.isThreadRunning())
        return;
    ensureSize(talkbackBlock, (size_t)n);
    // A false answer means there is nothing to add, and the output stays as it is.
    if (!engine.readTalkback(talkbackBlock.data(), n))
        return;
    juce::FloatVectorOperations::add(left, talkbackBlock.data(), n);
    if (right != nullptr)
        juce::FloatVectorOperations::add(right, talkbackBlock.data(), n);
}

void ReceiverProcessor::tapOutput(const float* left, const float* right, int n)
{
    if (trailReset.exchange(false))
    {
        // The write position can stay: readTrail counts back from it, so a count of 0 hides the
        // older points.
        trailCount.store(0);
        trailCounter = 0;
        trailPeak = 0.0f;
    }
    // Whole runs up to the next point at a time, so the peak search runs vectorised.
    for (int i = 0; i < n;)
    {
        // The run stops at the next point or the block's end. The minimum of 1 keeps the loop
        // moving when prepareToPlay has lowered trailDecimation below the running counter.
        const int run = std::min(n - i, std::max(1, trailDecimation - trailCounter));
        trailPeak = std::max(trailPeak, peakOf(left + i, run));
        if (right != left)
            trailPeak = std::max(trailPeak, peakOf(right + i, run));
        trailCounter += run;
        i += run;
        if (trailCounter >= trailDecimation)
            addTrailPoint();
    }
}

float ReceiverProcessor::peakOf(const float* samples, int n)
{
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, n);
    // The largest distance from zero on either side: a range of -0.8 to 0.3 gives 0.8.
    return std::max(-range.getStart(), range.getEnd());
}

void ReceiverProcessor::addTrailPoint()
{
    const int slot = trailWrite.load();
    // The point is stored before the position and count move on, so the count does not cover a
    // slot not yet written. A full ring overwrites its oldest point.
    trailRing[(size_t)slot] = trailPeak;
    trailWrite.store((slot + 1) % trailCapacity);
    trailCount.store(std::min(trailCount.load() + 1, trailCapacity));
    trailCounter = 0;
    trailPeak = 0.0f;
}

int ReceiverProcessor::readTrail(float* out, int n) const
{
    const int count = std::min(trailCount.load(), n);
    if (count <= 0)
        return count;
    const int write = trailWrite.load();
    for (int i = 0; i < count; ++i)
        out[i] = trailRing[(size_t)((write - count + trailCapacity + i) % trailCapacity)];
    return count;
}
} // namespace quorvel
