#pragma once

#include "MessagePump.h"
#include "StandIn.h"
#include "TempSettings.h"

#include <ListenLaterClient.h>
#include <SharedSettings.h>

#include <gtest/gtest.h>

#include <memory>

namespace tavlotest
{

/** One stand-in for the whole test binary: started before the first test, stopped after the last. */
class StandInEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { standIn = std::make_unique<StandIn>(); }
    void TearDown() override { standIn.reset(); }

    static inline std::unique_ptr<StandIn> standIn;
};

inline ::testing::Environment* const standInEnvironment = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

/** A client over a private settings file, against the binary's stand-in. */
class ClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standIn->isRunning() || standIn->start());
        standIn->reset();
        quorvel::SharedSettings::open(store);
        client = std::make_unique<quorvel::ListenLaterClient>(store);
    }

    void TearDown() override { client.reset(); }

    void storeToken(const juce::String& token)
    {
        quorvel::SharedSettings::change(store,
                                        [&token](juce::PropertiesFile& s) { s.setValue("listenLaterToken", token); });
    }

    juce::String tokenInFile() const { return settingsHome.readFile()["listenLaterToken"]; }
    bool tokenKeyInFile() const { return settingsHome.readFile().containsKey("listenLaterToken"); }

    bool waitUntilIdle(int timeoutMs = 15000)
    {
        return pumpUntil([this] { return client->state.load() == quorvel::ListenLaterClient::idle; }, timeoutMs);
    }

    /** Waits until the client's pool has run every job, then delivers what they posted. */
    bool settleJobs(int timeoutMs = 20000)
    {
        const bool done = pumpUntil([this] { return client->pool.getNumJobs() == 0; }, timeoutMs);
        pumpFor(50);
        return done;
    }

    /** A file of `bytes` bytes (a repeating pattern) in the test's own folder. */
    juce::File makeFile(const juce::String& fileName, int bytes)
    {
        auto file = settingsHome.configHome().getChildFile("files").getChildFile(fileName);
        file.getParentDirectory().createDirectory();
        juce::MemoryBlock data((size_t)bytes);

        for (int i = 0; i < bytes; ++i)
            static_cast<char*>(data.getData())[i] = static_cast<char>('a' + i % 26);

        file.replaceWithData(data.getData(), data.getSize());
        return file;
    }

    static inline std::unique_ptr<StandIn>& standIn = StandInEnvironment::standIn;
    TempSettings settingsHome;
    juce::ApplicationProperties store;
    std::unique_ptr<quorvel::ListenLaterClient> client;
};

} // namespace tavlotest
