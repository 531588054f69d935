#include "AllocationCounter.h"
#include "ProcessorFixture.h"

#include <cmath>

namespace
{
// The audio thread must not allocate once playback runs: every scratch buffer is sized in
// prepareToPlay. Packets arrive between blocks, as the engine thread would deliver them.
struct SteadyCase
{
    const char* name;
    uint32_t streamRate;
    int channels;
    double hostRate = 48000;
    int blockSize = 512;
    int blocks = 400;
};

void PrintTo(const SteadyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SteadyState : public plugintest::ConnectedProcessor, public ::testing::WithParamInterface<SteadyCase>
{
};

TEST_P(SteadyState, ProcessBlockAllocatesNothing)
{
    const auto c = GetParam();
    setLatencyMs(64);
    prepare(c.hostRate, c.blockSize);
    juce::AudioBuffer<float> buffer(c.channels, c.blockSize);
    // A little more than a block's worth of stream arrives before each block, as from a sender at its rate.
    const int framesPerBlock = (int)std::ceil(c.blockSize * c.streamRate / c.hostRate) + 128;
    stream(c.streamRate, (int)(0.064 * c.streamRate) + framesPerBlock);

    long allocations = 0;
    for (int block = 0; block < c.blocks; ++block)
    {
        stream(c.streamRate, framesPerBlock);
        if (block % 4 == 0)
            talkback(0.1f, 2048);
        plugintest::CountAllocations counter;
        process(buffer);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(buffer.getMagnitude(0, c.blockSize), 0.0f);
}

// A 384 kHz stream into a 44.1 kHz host with 8192-frame blocks needs about 71,300 stream frames per block.
INSTANTIATE_TEST_SUITE_P(Streams, SteadyState,
                         ::testing::Values(SteadyCase{"direct", 48000, 2}, SteadyCase{"converted", 44100, 2},
                                           SteadyCase{"mono", 44100, 1},
                                           SteadyCase{"fast_stream_into_large_blocks", 384000, 2, 44100, 8192, 12}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(AllocationCounter, SeesAnAllocation)
{
    static int* volatile escaped = nullptr;
    plugintest::CountAllocations counter;
    escaped = new int(1);
    EXPECT_EQ(counter.count(), 1);
    delete escaped;
}
} // namespace
