#include "AllocationCounter.h"
#include "ProcessorFixture.h"

namespace
{
// The audio thread must not allocate once playback runs: every scratch buffer and queue is sized in
// prepareToPlay. Packets arrive between blocks, as the engine thread would deliver them.
struct SteadyCase
{
    const char* name;
    uint32_t streamRate;
    int channels;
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
    prepare(48000, 512);
    juce::AudioBuffer<float> buffer(c.channels, 512);
    stream(c.streamRate, 4096);

    long allocations = 0;
    for (int block = 0; block < 400; ++block)
    {
        stream(c.streamRate, 512);
        if (block % 4 == 0)
            talkback(0.1f, 2048);
        plugintest::CountAllocations counter;
        process(buffer);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(buffer.getMagnitude(0, 512), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Streams, SteadyState,
                         ::testing::Values(SteadyCase{"direct", 48000, 2}, SteadyCase{"converted", 44100, 2},
                                           SteadyCase{"mono", 44100, 1}),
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
