#include "BounceFixture.h"

#include <juce_cryptography/juce_cryptography.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using bouncetest::BounceFixture;
using tavlotest::StandIn;

namespace
{
juce::String sha256Of(const juce::File& file)
{
    return juce::SHA256(file).toHexString();
}

juce::String storedSha256(const juce::var& request)
{
    return StandIn::field(request, "file")["sha256"].toString();
}

/** Bytes that differ all along, so a copy that mixes two versions or misses a piece never matches. */
std::string takeBytes(int size, char seed)
{
    std::string bytes((size_t)size, '\0');
    juce::Random random(seed);
    for (auto& byte : bytes)
        byte = (char)random.nextInt(256);
    return bytes;
}

bool writeAllAt(int descriptor, const std::string& bytes, off_t offset)
{
    return ::pwrite(descriptor, bytes.data(), bytes.size(), offset) == (ssize_t)bytes.size();
}
} // namespace

/** Writers as workstations write bounces, the file open all along while they pause. */
class BounceWriters : public BounceFixture
{
public:
    /** A pause longer than the settle ticks: the file must not be sent meanwhile. */
    void pauseLongerThanTheSettleTicks()
    {
        scanAndTick(8);
        EXPECT_EQ(uploads(), 0) << "sent while its writer still had it open";
    }

    /** Ticks until the file was sent and concluded, then checks that the service stored its final bytes. */
    void expectSentAsFinished(const juce::String& name, const std::string& finalBytes)
    {
        scanAndTick(4);
        ASSERT_TRUE(standIn->waitForRequests("upload", 1));
        concludeUpload();
        tick(5);

        const auto requests = standIn->requestsOn("upload");
        ASSERT_EQ(requests.size(), 1);
        const auto filed = uploaded(name);
        ASSERT_TRUE(filed.existsAsFile());
        juce::MemoryBlock content;
        ASSERT_TRUE(filed.loadFileAsData(content));
        EXPECT_TRUE(content.matches(finalBytes.data(), finalBytes.size())) << "the file is not what was written";
        EXPECT_EQ(storedSha256(requests[0]), sha256Of(filed)) << "the service stored other bytes than the file's";
        EXPECT_EQ(sent.size(), 1);
    }
};

TEST_F(BounceWriters, FileStillOpenForWritingIsSentOnlyAsFinished)
{
    struct Writer
    {
        const char* what;
        std::function<void(BounceWriters& test, int descriptor, const std::string& bytes)> write;
    };
    const std::vector<Writer> writers{
        {"chunks with pauses between them",
         [](BounceWriters& test, int descriptor, const std::string& bytes)
         {
             const auto third = bytes.size() / 3;
             ASSERT_TRUE(writeAllAt(descriptor, bytes.substr(0, third), 0));
             test.pauseLongerThanTheSettleTicks();
             ASSERT_TRUE(writeAllAt(descriptor, bytes.substr(third, third), (off_t)third));
             test.pauseLongerThanTheSettleTicks();
             ASSERT_TRUE(writeAllAt(descriptor, bytes.substr(2 * third), (off_t)(2 * third)));
         }},
        {"sized first, then filled",
         [](BounceWriters& test, int descriptor, const std::string& bytes)
         {
             ASSERT_EQ(::posix_fallocate(descriptor, 0, (off_t)bytes.size()), 0);
             test.pauseLongerThanTheSettleTicks();
             ASSERT_TRUE(writeAllAt(descriptor, bytes, 0));
         }},
        {"header patched last, after a pause",
         [](BounceWriters& test, int descriptor, const std::string& bytes)
         {
             ASSERT_TRUE(writeAllAt(descriptor, std::string(44, '\0') + bytes.substr(44), 0));
             test.pauseLongerThanTheSettleTicks();
             ASSERT_TRUE(writeAllAt(descriptor, bytes.substr(0, 44), 0));
         }},
    };

    int n = 0;
    for (const auto& writer : writers)
    {
        SCOPED_TRACE(writer.what);
        standIn->reset();
        sent.clear();
        const auto name = "writer " + juce::String(++n) + ".wav";
        const auto bytes = takeBytes(300000, (char)n);
        const int descriptor =
            ::open(bounced(name).getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        writer.write(*this, descriptor, bytes);
        pauseLongerThanTheSettleTicks(); // finished, but not yet closed
        ASSERT_EQ(::close(descriptor), 0);
        expectSentAsFinished(name, bytes);
    }
}

// Rewritten in place while it uploads: the service got a mix of two versions, or the old one. That upload is
// not announced and the file is not filed; the new version is sent once it has settled.
TEST_F(BounceFixture, BounceRewrittenInPlaceDuringItsUploadIsSentAgainAsItEnds)
{
    juce::int64 now = 1'000'000;
    BounceWatcherTestSeam::setClock(*watcher, [&now] { return now; });
    const auto file = bounced("rewritten.wav");
    const auto first = takeBytes(400000, 1);
    const auto second = takeBytes(400000, 2);
    ASSERT_TRUE(file.replaceWithData(first.data(), first.size()));
    auto slow = StandIn::Answer::slowReading(100000);
    slow.times = 1;
    standIn->answer("upload", slow);

    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    {
        // As `dd conv=notrunc` does: the same file, written over in place.
        const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ASSERT_TRUE(writeAllAt(descriptor, second, 0));
        ASSERT_EQ(::close(descriptor), 0);
    }
    concludeUpload();
    EXPECT_TRUE(sent.isEmpty()) << "announced although the file changed while it was sent";
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(watcher->sentCount(), 0);

    now += 3'600'000;
    scanAndTick(5);
    ASSERT_TRUE(standIn->waitForRequests("upload", 2));
    concludeUpload();

    const auto requests = standIn->requestsOn("upload");
    ASSERT_EQ(requests.size(), 2);
    ASSERT_EQ(sent.size(), 1);
    const auto filed = uploaded("rewritten.wav");
    ASSERT_TRUE(filed.existsAsFile());
    EXPECT_EQ(sha256Of(filed), juce::SHA256(second.data(), second.size()).toHexString());
    EXPECT_EQ(storedSha256(requests[1]), sha256Of(filed));
    EXPECT_EQ(watcher->sentCount(), 1);
}

// Names that are not valid UTF-8 are audio by their extension's bytes; they are sent, shown with U+FFFD, and
// filed under their own bytes.
TEST_F(BounceFixture, BounceNamedInBytesThatAreNotUtf8IsSentAndShown)
{
    struct Case
    {
        std::string name;
        const char* shownTitle;
    };
    const std::vector<Case> cases{
        {"caf\xe9 latin1.wav", "caf\xef\xbf\xbd latin1"},
        {"take\xff\xfe.WAV", "take\xef\xbf\xbd\xef\xbf\xbd"},
    };

    const auto folderBytes = std::string(root.getChildFile("Bounced").getFullPathName().toRawUTF8()) + "/";
    for (const auto& c : cases)
    {
        const auto path = folderBytes + c.name;
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        ASSERT_TRUE(writeAllAt(descriptor, takeBytes(5000, (char)c.name.size()), 0));
        ASSERT_EQ(::close(descriptor), 0);
    }

    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    concludeUpload();
    tick();
    ASSERT_TRUE(standIn->waitForRequests("upload", 2));
    concludeUpload();

    const auto uploadedBytes = std::string(root.getChildFile("Uploaded").getFullPathName().toRawUTF8()) + "/";
    juce::StringArray titles, announced;
    for (const auto& request : standIn->requestsOn("upload"))
        titles.add(StandIn::field(request, "title")["value"].toString());
    for (const auto& s : sent)
        announced.add(s.name);

    for (const auto& c : cases)
    {
        const auto shown = juce::String::fromUTF8(c.shownTitle);
        EXPECT_TRUE(titles.contains(shown)) << c.shownTitle << " not among " << titles.joinIntoString("|");
        EXPECT_TRUE(announced.contains(shown)) << c.shownTitle;
        EXPECT_EQ(::access((uploadedBytes + c.name).c_str(), F_OK), 0) << "not filed under its own name";
        EXPECT_NE(::access((folderBytes + c.name).c_str(), F_OK), 0);
    }
    EXPECT_EQ(watcher->sentCount(), 2);
}

// The folder "Bounced" is renamed away in the moment between the service's answer and the filing, and back:
// the bounce is counted and announced once, filed once it is back, and never sent again.
TEST_F(BounceFixture, BouncedFolderAwayWhenTheLinkArrivesIsFiledOnceItIsBack)
{
    const auto folder = root.getChildFile("Bounced");
    const auto away = root.getChildFile("Bounced away");
    bounce("away take.wav");
    BounceWatcherTestSeam::setAfterUploadedRecorded(*watcher, [&] { ASSERT_TRUE(folder.moveFileTo(away)); });

    scanAndTick(4);
    concludeUpload();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(watcher->sentCount(), 1);

    ASSERT_TRUE(away.moveFileTo(folder));
    tavlotest::pumpUntil([this] { return uploaded("away take.wav").existsAsFile(); });
    scanAndTick(6);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_TRUE(uploaded("away take.wav").existsAsFile());
    EXPECT_FALSE(bounced("away take.wav").exists());
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(watcher->sentCount(), 1);
}

// A damaged store lost the record of a bounce that was sent and left in "Bounced" (its filing failed, here a
// second name of the filed file): its same-named copy in "Uploaded" with the same bytes says it was sent.
TEST_F(BounceFixture, SentBounceWhoseRecordADamagedStoreLostIsNotSentAgain)
{
    bounce("kept.wav", 6000);
    scanAndTick(4);
    concludeUpload();
    ASSERT_TRUE(uploaded("kept.wav").existsAsFile());
    ASSERT_EQ(
        ::link(uploaded("kept.wav").getFullPathName().toRawUTF8(), bounced("kept.wav").getFullPathName().toRawUTF8()),
        0);
    const auto storeFile = BounceWatcherTestSeam::storeFile(*watcher);
    watcher.reset();

    juce::MemoryBlock content;
    ASSERT_TRUE(storeFile.loadFileAsData(content));
    content.fillWith(0); // the first blocks zeroed, as a crash of the file system leaves them
    ASSERT_TRUE(storeFile.replaceWithData(content.getData(), content.getSize()));

    startWatcher(root);
    scanAndTick(6);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads(), 1) << "sent again";
    EXPECT_EQ(sent.size(), 1);
    const auto aside =
        storeFile.getParentDirectory().findChildFiles(juce::File::findFiles, false, "VerdaneBounce-damaged-*.settings");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(aside[0].getSize(), (juce::int64)content.getSize());
}
