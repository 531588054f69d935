/*
 * Runs a bounce watcher on a temporary folder and lets a test steer it by hand. A test puts a file
 * into "Bounced", scans, ticks until the upload starts, then concludes it; the finished upload
 * shows up in "Uploaded" and in the list of sent links.
 */
#pragma once

#include <helpers/BounceWatcherTestSeam.h>
#include <helpers/ClientFixture.h>

#include <sys/stat.h>

namespace bouncetest
{

/** A watcher over a bounce root in the test's own folder, signed in against the binary's stand-in, with its
    tick driven by the test. */
class BounceFixture : public tavlotest::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        storeToken("bounce-token");
        startWatcher(settingsHome.configHome().getChildFile("Music/tavlo"));
    }

    void TearDown() override
    {
        // Goes before the base class is torn down, because the watcher was built on that class's
        // client and settings.
        watcher.reset();
        ClientFixture::TearDown();
    }

    void startWatcher(const juce::File& folder)
    {
        root = folder;
        watcher = std::make_unique<BounceWatcher>(*client, *store.getUserSettings());
        // Set before the folder is, so that no upload can finish unannounced.
        watcher->onUploaded = [this](const juce::String& name, const juce::String& link, const juce::String& id,
                                     const juce::String& lossy) {
            sent.add({name, link, id, lossy});
        };
        root.createDirectory();
        watcher->setFolder(root);
        BounceWatcherTestSeam::takeOverTicks(*watcher);
    }

    juce::File bounced(const juce::String& name) const { return root.getChildFile("Bounced").getChildFile(name); }
    juce::File uploaded(const juce::String& name) const { return root.getChildFile("Uploaded").getChildFile(name); }

    static void append(const juce::File& file, int bytes)
    {
        // The stream opens an existing file at its end, so repeated calls add up: 3000, 6000 and
        // so on to 18000 bytes give 63000.
        juce::FileOutputStream out(file);
        for (int i = 0; i < bytes; ++i)
            out.writeByte((char)('a' + i % 26));
    }

    juce::File bounce(const juce::String& name, int bytes = 4000)
    {
        const auto file = bounced(name);
        append(file, bytes);
        return file;
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            BounceWatcherTestSeam::tick(*watcher);
    }

    // A new bounce needs four ticks: the upload starts on the fourth, not the third.
    void scanAndTick(int times)
    {
        BounceWatcherTestSeam::scan(*watcher);
        tick(times);
    }

    int uploads() const { return standIn->requestsOn("upload").size(); }

    /** Lets the running upload finish, then the tick that concludes it. */
    void concludeUpload()
    {
        // A failure here leaves only this helper, skipping the tick; the calling test runs on.
        ASSERT_TRUE(waitUntilIdle());
        tick();
    }

    struct Sent
    {
        juce::String name, link, id, lossy;
    };

    juce::File root;
    std::unique_ptr<BounceWatcher> watcher;
    juce::Array<Sent> sent;
};

} // namespace bouncetest
