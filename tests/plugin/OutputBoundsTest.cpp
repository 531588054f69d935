// What the processor hands the host: held within the bus limit after conversion and talkback, and converted
// with the same Lagrange interpolation as JUCE's.
#include "ProcessorFixture.h"

#include <StereoLagrange.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <thread>

namespace
{
using plugintest::ConnectedProcessor;
using plugintest::makePlainPacket;

struct BoundsCase
{
    const char* name;
    uint32_t streamRate;
    float programme; // each frame's value, its sign turning every `run` frames (0: never)
    int run;
    float talkback; // 0 for none
};

void PrintTo(const BoundsCase& c, std::ostream* os)
{
    *os << c.name;
}

class BusLimit : public ConnectedProcessor, public ::testing::WithParamInterface<BoundsCase>
{
protected:
    void streamProgramme(const BoundsCase& c, int frames)
    {
        for (int done = 0; done < frames; done += 128)
        {
            std::vector<float> samples;
            for (int i = 0; i < 128; ++i)
            {
                const float value = c.run > 0 && ((done + i) / c.run) % 2 == 1 ? -c.programme : c.programme;
                samples.push_back(value);
                samples.push_back(value);
            }
            const auto packet = makePlainPacket("AUD0", 2, c.streamRate, sequence++, samples);
            processor->engine.handleInboundPacket(packet.data(), (int)packet.size());
        }
    }
};

// Each packet's samples are held within ±4.0, but a sum of programme and talkback, or Lagrange's overshoot
// between extremes (−4, −4, +4, +4, ... converted reaches 5.4), went past it on the host's bus.
TEST_P(BusLimit, EveryBlockReachesTheBusFiniteAndWithinTheLimit)
{
    const auto c = GetParam();
    setLatencyMs(64);
    prepare(48000, 512);
    streamProgramme(c, 8192);
    if (c.talkback != 0.0f)
        talkback(c.talkback, 8192);

    juce::AudioBuffer<float> buffer(2, 512);
    float loudest = 0.0f;
    for (int block = 0; block < 12; ++block)
    {
        process(buffer);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
            {
                const float sample = buffer.getSample(channel, i);
                ASSERT_TRUE(std::isfinite(sample)) << "block " << block << ", sample " << i;
                ASSERT_LE(std::abs(sample), quorvel::ReceiverProcessor::busLimit)
                    << "block " << block << ", channel " << channel << ", sample " << i;
                loudest = std::max(loudest, std::abs(sample));
            }
    }
    EXPECT_GE(loudest, 3.9f) << "the stream was played at its level";
}

INSTANTIATE_TEST_SUITE_P(Streams, BusLimit,
                         ::testing::Values(BoundsCase{"programme_and_talkback_direct", 48000, 1000.0f, 0, 1000.0f},
                                           BoundsCase{"extremes_in_pairs_converted", 44100, 1000.0f, 2, 0.0f},
                                           BoundsCase{"converted_programme_and_talkback", 44100, 1000.0f, 2, 1000.0f},
                                           BoundsCase{"negative_programme_and_talkback", 44100, -1000.0f, 0, -1000.0f}),
                         [](const auto& each) { return std::string(each.param.name); });

// The two channels of a stream through StereoLagrange, fed in pieces of any size, against JUCE's
// LagrangeInterpolator fed each whole channel at once.
TEST(StereoLagrange, MatchesJucesLagrangeInterpolatorWhateverThePiecesItIsFedIn)
{
    const double ratios[] = {44100.0 / 48000.0, 48000.0 / 44100.0, 384000.0 / 44100.0, 22050.0 / 96000.0, 1.0};
    constexpr int frames = 40000;
    juce::Random random(29);
    std::vector<float> interleaved, leftIn, rightIn;
    for (int i = 0; i < frames; ++i)
    {
        leftIn.push_back(std::sin(0.05f * (float)i) * 0.9f);
        rightIn.push_back(random.nextFloat() * 2.0f - 1.0f);
        interleaved.push_back(leftIn.back());
        interleaved.push_back(rightIn.back());
    }

    for (const double ratio : ratios)
    {
        const int outputs = (int)((frames - 8) / ratio);
        std::vector<float> expectedL((size_t)outputs), expectedR((size_t)outputs);
        juce::LagrangeInterpolator juceL, juceR;
        juceL.process(ratio, leftIn.data(), expectedL.data(), outputs);
        juceR.process(ratio, rightIn.data(), expectedR.data(), outputs);

        quorvel::StereoLagrange converter;
        std::vector<float> gotL((size_t)outputs), gotR((size_t)outputs);
        int produced = 0, consumed = 0;
        while (produced < outputs)
        {
            const int offered = std::min(frames - consumed, 1 + random.nextInt(300));
            const int wanted = std::min(outputs - produced, 1 + random.nextInt(700));
            int used = 0;
            float* outL = gotL.data() + produced;
            float* outR = gotR.data() + produced;
            produced += converter.process(ratio, interleaved.data() + 2 * consumed, offered, wanted, used,
                                          [outL, outR](int i, float l, float r)
                                          {
                                              outL[i] = l;
                                              outR[i] = r;
                                          });
            consumed += used;
        }
        for (int i = 0; i < outputs; ++i)
        {
            ASSERT_NEAR(gotL[(size_t)i], expectedL[(size_t)i], 1e-6f) << "ratio " << ratio << ", output " << i;
            ASSERT_NEAR(gotR[(size_t)i], expectedR[(size_t)i], 1e-6f) << "ratio " << ratio << ", output " << i;
        }
    }
}

// A 44.1 kHz stream played by a 48 kHz host, block after block, is JUCE's Lagrange conversion of the stream.
TEST_F(ConnectedProcessor, ConvertedBlocksAreJucesLagrangeConversionOfTheStream)
{
    setLatencyMs(64);
    prepare(48000, 480);
    stream(44100, 16384);

    constexpr int blocks = 20;
    std::vector<float> played;
    juce::AudioBuffer<float> buffer(2, 480);
    for (int block = 0; block < blocks; ++block)
    {
        process(buffer);
        played.insert(played.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 480);
    }

    std::vector<float> programme;
    for (int i = 0; i < 16384; ++i)
        programme.push_back(plugintest::rampValue(i));
    std::vector<float> expected(played.size());
    juce::LagrangeInterpolator reference;
    reference.process(44100.0 / 48000.0, programme.data(), expected.data(), (int)expected.size());
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_NEAR(played[i], expected[i], 1e-6f) << i;
}

// The host may save the project from any thread while the face types an address, and the face reads the trail
// while the audio thread adds points. Run under ThreadSanitizer to see the sharing.
TEST_F(ConnectedProcessor, StateAndTrailAreReadSafelyWhileOtherThreadsWriteThem)
{
    setLatencyMs(64);
    prepare(8, 16); // a trail point every 2 samples
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 16);
            while (!done.load())
                process(buffer);
        });
    std::thread saver(
        [&]
        {
            juce::MemoryBlock state;
            while (!done.load())
                processor->getStateInformation(state);
        });
    float trail[109];
    for (int i = 0; i < 200; ++i)
    {
        processor->connectToAddress("127.0.0.1", 1000 + i % 50, i % 2 == 0 ? "code" : "");
        processor->readTrail(trail, 109);
    }
    done.store(true);
    audio.join();
    saver.join();
    EXPECT_EQ(processor->getLastAddressLabel(), "127.0.0.1:1049");
}
} // namespace
