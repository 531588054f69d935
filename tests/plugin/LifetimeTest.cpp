// What creating and destroying a processor waits for: never the face art, which the process reads on first use
// by an editor.
#include <ReceiverProcessor.h>
#include <helpers/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** An art folder whose first face description is a named pipe with no writer: whoever reads the art blocks
    in opening it. Opening the pipe for reading and writing at the end lets such a reader go. */
class ArtThatNeverLoads
{
public:
    ArtThatNeverLoads()
    {
        folder = juce::File::createTempFile("never-loading-art");
        folder.getChildFile("open").createDirectory();
        pipe = folder.getChildFile("open").getChildFile("face.json");
        EXPECT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    }

    ~ArtThatNeverLoads()
    {
        const int releasing = open(pipe.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
        if (releasing >= 0)
            close(releasing);
        folder.deleteRecursively();
    }

    juce::File folder;
    juce::File pipe;
};

TEST(ProcessorLifetime, CreatingAndDestroyingNeverWaitsForTheFaceArt)
{
    ArtThatNeverLoads art;
    tavlotest::ScopedEnvironment artFolder("QUORVEL_FACE_ART_DIR", art.folder.getFullPathName());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    {
        quorvel::ReceiverProcessor processor;
    }
    // Reading this art never ends; a processor that waited for it would hold the host for its pool's 12 s.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 3000.0)
        << "the processor's life waited for the face art";
}
} // namespace
