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
} // namespace

ReceiverProcessor::ReceiverProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    auto parameter = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"buffer", 1}, "Latency", juce::NormalisableRange<float>(64.0f, 1000.0f, 1.0f), 250.0f);
    latency = parameter.get();
    addParameter(parameter.release());

    browser.start();
    // The face art's pictures are checked on the art's own thread while the host goes on; an editor opened
    // later finds them ready.
    FaceArt::shared();
    SharedSettings::open(appProperties);
    signInUnlocked();
    connectFromEnvironment();
}

void ReceiverProcessor::connectFromEnvironment()
{
    // Diagnostic switch for driving the plug-in in a host without its face: "[code@]host:port".
    const auto address = juce::SystemStats::getEnvironmentVariable("QUORVEL_CONNECT_ON_LOAD", {}).trim();
    const auto hostAndPort = address.fromLastOccurrenceOf("@", false, false);
    const auto portText = hostAndPort.fromLastOccurrenceOf(":", false, false);
    const auto port = portText.getIntValue();
    if (!hostAndPort.containsChar(':') || !portText.containsOnly("0123456789") || port <= 0 || port > 65535)
        return;
    const auto code = address.containsChar('@') ? address.upToLastOccurrenceOf("@", false, false) : juce::String();
    connectToAddress(hostAndPort.upToLastOccurrenceOf(":", false, false), port, code);
}

ReceiverProcessor::~ReceiverProcessor()
{
    FaceArt::waitForSharedCheck();
    engine.stop();
    browser.stop();
}

bool ReceiverProcessor::signInUnlocked()
{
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
    streamCode = {};
    engine.connect(sender.host, sender.port, sender.name, {});
}

void ReceiverProcessor::connectToAddress(const juce::String& host, int port, const juce::String& code)
{
    if (!signedIn.load())
        return;
    const auto label = (code.isNotEmpty() ? code + "@" : juce::String()) + host + ":" + juce::String(port);
    setLastAddressLabel(label);
    streamCode = code;
    engine.connect(host, port, label, code);
}

juce::String ReceiverProcessor::getLastAddressLabel() const
{
    const juce::SpinLock::ScopedLockType guard(lastAddressLock);
    return lastAddressLabel;
}

void ReceiverProcessor::setLastAddressLabel(const juce::String& label)
{
    const juce::SpinLock::ScopedLockType guard(lastAddressLock);
    lastAddressLabel = label;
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
    out.writeInt(stateVersion);
    out.writeFloat(latency->get());
    out.writeString(getLastAddressLabel());
}

void ReceiverProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    juce::MemoryInputStream in(data, (size_t)sizeInBytes, false);
    const int version = in.readInt();
    if (version <= 0)
        return;

    auto savedLatency = in.readFloat();
    // A damaged project could hold NaN or infinity, which the parameter would pass on to the audio thread.
    if (!std::isfinite(savedLatency))
        savedLatency = 0.0f;
    latency->setValueNotifyingHost(latency->convertTo0to1(savedLatency));

    if (version != 1)
        setLastAddressLabel(in.readString());
}

void ReceiverProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    const auto decimation = (int)(0.25 * sampleRate);
    trailDecimation = decimation < 2 ? 1 : decimation;

    sizeBuffers(maximumBlockSize);

    if (sampleRate > 0)
        engine.hostRate.store(sampleRate);

    converter.reset();
}

void ReceiverProcessor::sizeBuffers(int maximumBlockSize)
{
    streamFrames.assign((size_t)std::max(256, 4 * maximumBlockSize) * 2, 0.0f);
    streamFramesHeld = streamFramesUsed = 0;
    talkbackBlock.assign((size_t)std::max(64, maximumBlockSize), 0.0f);
}

void ReceiverProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels <= 0 || n <= 0)
        return;
    // Only a host that plays before it prepares gets here with nothing sized: once, from its block.
    if (talkbackBlock.empty())
        sizeBuffers(n);

    float* left = buffer.getWritePointer(0);
    float* right = channels >= 2 ? buffer.getWritePointer(1) : nullptr;
    const double streamRate = engine.streamRate.load();

    if (!engine.isThreadRunning() || streamRate <= 0)
    {
        buffer.clear();
        mixTalkback(left, right, n);
        holdWithinBus(left, right, n);
        tapOutput(left, right != nullptr ? right : left, n);
        return;
    }

    const auto targetFrames = (int)((double)latency->get() * streamRate / 1000.0);
    engine.jitter.target.store(std::max(minimumTargetFrames, targetFrames));

    const int generation = engine.rateGeneration.load();
    if (generation != seenRateGeneration)
    {
        seenRateGeneration = generation;
        streamFramesHeld = streamFramesUsed = 0;
        converter.reset();
    }

    const double hostRate = getSampleRate();
    const bool direct = hostRate <= 0 || std::abs(streamRate - hostRate) < 0.5;
    // Pieces of at most the prepared block size, so that a host sending more than it announced allocates nothing.
    const int piece = (int)talkbackBlock.size();
    for (int offset = 0; offset < n; offset += piece)
    {
        const int count = std::min(piece, n - offset);
        float* pieceRight = right != nullptr ? right + offset : nullptr;
        // Talkback comes back as zeros when there is none, so the converter always adds it.
        const bool withTalkback = engine.readTalkback(talkbackBlock.data(), count);
        if (direct)
            renderDirect(left + offset, pieceRight, count, withTalkback);
        else
            renderConverted(left + offset, pieceRight, count, streamRate / hostRate);
    }
    tapOutput(left, right != nullptr ? right : left, n);
}

namespace
{
// Every sample that arrives is already finite and within the limit, but a sum of programme and talkback, or
// an interpolated point between two extremes, can pass it.
inline float onBus(float programme, float talkback)
{
    return std::min(std::max(programme + talkback, -ReceiverProcessor::busLimit), ReceiverProcessor::busLimit);
}
} // namespace

// The piece's stream frames, its talkback added and held within the bus limit; the sum and the hold run
// vectorised over each channel.
void ReceiverProcessor::renderDirect(float* left, float* right, int n, bool withTalkback)
{
    engine.jitter.read(streamFrames.data(), n);
    const float* frames = streamFrames.data();
    for (int i = 0; i < n; ++i)
        left[i] = frames[2 * i];
    if (right != nullptr)
        for (int i = 0; i < n; ++i)
            right[i] = frames[2 * i + 1];
    if (withTalkback)
    {
        juce::FloatVectorOperations::add(left, talkbackBlock.data(), n);
        if (right != nullptr)
            juce::FloatVectorOperations::add(right, talkbackBlock.data(), n);
    }
    holdWithinBus(left, right, n);
}

// Reads about as many frames as the piece's outputs still need, after the few that the converter could not use
// yet, so that what waits for the next block stays small.
void ReceiverProcessor::renderConverted(float* left, float* right, int n, double ratio)
{
    const int capacity = (int)streamFrames.size() / 2;
    int produced = 0;
    for (;;)
    {
        float* outLeft = left + produced;
        float* outRight = right != nullptr ? right + produced : nullptr;
        const float* talkback = talkbackBlock.data() + produced;
        int used = 0;
        produced += converter.process(ratio, streamFrames.data() + 2 * streamFramesUsed,
                                      streamFramesHeld - streamFramesUsed, n - produced, used,
                                      [outLeft, outRight, talkback](int i, float l, float r)
                                      {
                                          outLeft[i] = onBus(l, talkback[i]);
                                          if (outRight != nullptr)
                                              outRight[i] = onBus(r, talkback[i]);
                                      });
        streamFramesUsed += used;
        if (produced == n)
            return;

        const int kept = streamFramesHeld - streamFramesUsed;
        std::copy(streamFrames.begin() + 2 * streamFramesUsed, streamFrames.begin() + 2 * streamFramesHeld,
                  streamFrames.begin());
        const int wanted = (int)std::ceil((double)(n - produced) * ratio) + 1;
        const int count = std::min(capacity - kept, wanted);
        streamFramesHeld = kept;
        streamFramesUsed = 0;
        // Only a stream hundreds of times faster than the host could need more frames for one output than fit.
        if (count <= 0)
        {
            std::fill(left + produced, left + n, 0.0f);
            if (right != nullptr)
                std::fill(right + produced, right + n, 0.0f);
            return;
        }
        engine.jitter.read(streamFrames.data() + 2 * kept, count);
        streamFramesHeld += count;
    }
}

void ReceiverProcessor::mixTalkback(float* left, float* right, int n)
{
    if (!engine.isThreadRunning())
        return;
    const int piece = (int)talkbackBlock.size();
    for (int done = 0; done < n; done += piece)
    {
        const int count = std::min(piece, n - done);
        if (!engine.readTalkback(talkbackBlock.data(), count))
            return;
        juce::FloatVectorOperations::add(left + done, talkbackBlock.data(), count);
        if (right != nullptr)
            juce::FloatVectorOperations::add(right + done, talkbackBlock.data(), count);
    }
}

void ReceiverProcessor::holdWithinBus(float* left, float* right, int n)
{
    juce::FloatVectorOperations::clip(left, left, -busLimit, busLimit, n);
    if (right != nullptr)
        juce::FloatVectorOperations::clip(right, right, -busLimit, busLimit, n);
}

void ReceiverProcessor::tapOutput(const float* left, const float* right, int n)
{
    if (trailReset.exchange(false))
    {
        trailCount.store(0);
        trailCounter = 0;
        trailPeak = 0.0f;
    }
    // Whole runs up to the next point at a time, so the peak search runs vectorised.
    for (int i = 0; i < n;)
    {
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
    return std::max(-range.getStart(), range.getEnd());
}

void ReceiverProcessor::addTrailPoint()
{
    const int slot = trailWrite.load();
    trailRing[(size_t)slot].store(trailPeak, std::memory_order_relaxed);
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
        out[i] =
            trailRing[(size_t)((write - count + trailCapacity + i) % trailCapacity)].load(std::memory_order_relaxed);
    return count;
}
} // namespace quorvel
