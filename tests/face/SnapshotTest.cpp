// The editor in each of its states, compared with committed reference pictures.
#include "FaceFixture.h"
#include "ReadableWords.h"
#include "Snapshots.h"

#include <ReceiverFaceLook.h>

#include <faceart/FaceArtFolders.h>

using facetest::expectMatchesReference;
using facetest::FaceFixture;

class EditorSnapshots : public FaceFixture
{
protected:
    // The editor and any open pop-up menu, each at its place on the screen. Every word the editor shows reads
    // against what lies under it.
    juce::Image screenPicture()
    {
        const auto editorPicture = paint();
        facetest::expectReadableWords(*editor, editorPicture,
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto* menu = juce::Component::getCurrentlyModalComponent();
        if (menu == nullptr || menu == editor.get())
            return editorPicture;
        const auto editorArea = editor->getScreenBounds();
        const auto menuArea = menu->getScreenBounds();
        const auto area = editorArea.getUnion(menuArea);
        juce::Image picture(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g(picture);
        g.fillAll(juce::Colours::black);
        g.drawImageAt(editorPicture, editorArea.getX() - area.getX(), editorArea.getY() - area.getY());
        g.drawImageAt(menu->createComponentSnapshot(menu->getLocalBounds()), menuArea.getX() - area.getX(),
                      menuArea.getY() - area.getY());
        return picture;
    }

    // A trail of 60 points, as the audio thread leaves it: a rise, a hold and a fall.
    void fillTrail()
    {
        std::vector<float> quarterSecond(12000);
        for (int i = 0; i < 60; ++i)
        {
            const auto level = 0.15f + 0.8f * std::sin((float)i * 0.105f) * (0.75f + 0.25f * std::sin((float)i * 1.3f));
            std::fill(quarterSecond.begin(), quarterSecond.end(), level);
            processor->tapOutput(quarterSecond.data(), quarterSecond.data(), 12000);
        }
    }
};

TEST_F(EditorSnapshots, SignedOutShowsTheOverlay)
{
    open(false);
    ASSERT_TRUE(overlay().isVisible());
    expectMatchesReference(screenPicture(), "signed-out");
}

TEST_F(EditorSnapshots, Idle)
{
    open();
    ASSERT_FALSE(overlay().isVisible());
    expectMatchesReference(screenPicture(), "idle");
}

TEST_F(EditorSnapshots, SenderMenuOpen)
{
    open();
    processor->browser.addOrUpdateSender({"Studio A", "10.0.0.7", 47001});
    processor->browser.addOrUpdateSender({"Mix Room", "10.0.0.8", 5004});
    paint();
    click(face(), seam().localBox().getCentre());
    ASSERT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); }));
    tavlotest::pumpFor(50);
    expectMatchesReference(screenPicture(), "sender-menu");
}

TEST_F(EditorSnapshots, Connecting)
{
    open();
    connectToSilentPeer();
    seam().tick();
    const auto picture = screenPicture();
    ASSERT_EQ(processor->engine.state.load(), quorvel::ReceiverEngine::connecting);
    expectMatchesReference(picture, "connecting");
}

TEST_F(EditorSnapshots, SignalLost)
{
    open();
    connectToSilentPeer();
    ASSERT_TRUE(tavlotest::pumpUntil(
        [this] { return processor->engine.state.load() == quorvel::ReceiverEngine::signalLost; }, 20000));
    seam().tick();
    expectMatchesReference(screenPicture(), "signal-lost");
}

TEST_F(EditorSnapshots, SettingsPanelOpen)
{
    open();
    click(face(), seam().headerBox().getCentre());
    ASSERT_TRUE(seam().settingsOpen());
    expectMatchesReference(screenPicture(), "settings");
}

// The playing face with the names it can be given: a sender found on the network, or a name and title from the
// service, short, long, or in scripts and forms the face's own font does not have.
struct Playing
{
    const char* name;
    const char* localSender; // connects to a sender found on the network with this name when set
    const char* serviceName;
    const char* serviceTitle;
    double clockAdvanceMs;
};

const Playing playingCases[] = {
    {"playing", nullptr, "Stand-in Studio", "Stand-in Session", 75000.0},
    {"long-sender", "Mixing Room With A Rather Long Name", nullptr, nullptr, 75000.0},
    {"long-metadata", nullptr, "Mixing Room With A Rather Long Name, Second Floor",
     "Lowlands (Extended Rough Mix With The New Bridge And Strings) v12 final final", 4503000.0}, // 75:03
    // ＳＴＵＤＩＯ 東京 Москва; שיר ערש · أغنية 🎵
    {"any-script", nullptr,
     "\xef\xbc\xb3\xef\xbc\xb4\xef\xbc\xb5\xef\xbc\xa4\xef\xbc\xa9\xef\xbc\xaf \xe6\x9d\xb1\xe4\xba\xac "
     "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
     "\xd7\xa9\xd7\x99\xd7\xa8 \xd7\xa2\xd7\xa8\xd7\xa9 \xc2\xb7 \xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9 "
     "\xf0\x9f\x8e\xb5",
     75000.0},
};

class PlayingSnapshots : public EditorSnapshots, public ::testing::WithParamInterface<Playing>
{
};

TEST_P(PlayingSnapshots, TrailClockAndNames)
{
    const auto& c = GetParam();
    open();
    quorvel::ReceiverFaceTestSeam::FixedClock clock(150000.0);
    if (c.localSender != nullptr)
        connectToSilentPeer({}, c.localSender);
    else
        connectToSilentPeer();
    play();
    ASSERT_EQ(processor->engine.state.load(), quorvel::ReceiverEngine::playing);
    seam().tick();
    fillTrail();
    if (c.serviceName != nullptr)
        seam().setLiveMeta(juce::String::fromUTF8(c.serviceName), juce::String::fromUTF8(c.serviceTitle));
    clock.advance(c.clockAdvanceMs);
    streamOneSecond();
    expectMatchesReference(screenPicture(), c.name);
}

INSTANTIATE_TEST_SUITE_P(Names, PlayingSnapshots, ::testing::ValuesIn(playingCases),
                         [](const auto& each)
                         { return juce::String(each.param.name).replace("-", "_").toStdString(); });

// The face with art that fails to load or to pass its manifest: the known layout, dark stand-ins for the wells,
// and the reason below the controls.
struct ArtDamage
{
    const char* name;
    std::function<void(const juce::File& root)> damage;
    bool reasonNamesAFolder;
};

// Rewrites the receiver face's "face.json" after a change to its parsed contents.
void changeFaceJson(const juce::File& root, const std::function<void(juce::var&)>& change)
{
    const auto file = root.getChildFile("receiver/face.json");
    auto json = juce::JSON::parse(file.loadFileAsString());
    change(json);
    file.replaceWithText(juce::JSON::toString(json));
}

// Sizes that once took the host down on the first paint: a picture of them cannot be allocated.
juce::var hugePair()
{
    return juce::Array<juce::var>{2e9, 2e9};
}

const ArtDamage artDamages[] = {
    {"art-missing", [](const juce::File& root) { root.getChildFile("receiver/face.json").deleteFile(); }, true},
    {"art-truncated",
     [](const juce::File& root)
     {
         const auto json = root.getChildFile("receiver/face.json");
         json.replaceWithText(json.loadFileAsString().substring(0, 300));
     },
     true},
    {"art-bad-picture",
     [](const juce::File& root)
     {
         juce::Image other(juce::Image::ARGB, 616, 616, true);
         other.clear(other.getBounds(), juce::Colours::red);
         const auto panel = root.getChildFile("receiver/panel@2.2x.png");
         panel.deleteFile();
         juce::FileOutputStream out(panel);
         juce::PNGImageFormat().writeImageToStream(other, out);
     },
     false},
    {"art-no-manifest", [](const juce::File& root) { root.getChildFile("MANIFEST.sha256").deleteFile(); }, true},
    {"art-huge-design",
     [](const juce::File& root)
     {
         changeFaceJson(root,
                        [](juce::var& json) { json.getDynamicObject()->setProperty("face_design_units", hugePair()); });
     },
     true},
    {"art-huge-sprite",
     [](const juce::File& root)
     {
         changeFaceJson(root,
                        [](juce::var& json)
                        {
                            for (auto& entry : *json["files"].getArray())
                                if (entry["role"].toString() != "panel")
                                    entry.getDynamicObject()->setProperty("size_px", hugePair());
                        });
     },
     true},
};

class ArtFailureSnapshots : public EditorSnapshots, public ::testing::WithParamInterface<ArtDamage>
{
protected:
    void SetUp() override
    {
        art.copyShippedArt();
        GetParam().damage(art.root);
        sharedArt = std::make_unique<quorvel::FaceArtTestSeam::ScopedSharedArt>(art.root);
        ASSERT_TRUE(quorvel::FaceArt::shared().errorText().isNotEmpty());
    }

    void TearDown() override
    {
        close();
        sharedArt.reset();
    }

    // The strip below the pick boxes, where the reason stands; a reason that names this run's folder differs
    // from the reference's there.
    juce::Rectangle<int> reasonStrip()
    {
        if (!GetParam().reasonNamesAFolder)
            return {};
        const auto top = juce::roundToInt((seam().latencyBox().getBottom() + 1.0f) * 1.1f);
        return {0, top, 308, 308 - top};
    }

    faceart::TempArtFolder art;
    std::unique_ptr<quorvel::FaceArtTestSeam::ScopedSharedArt> sharedArt;
};

TEST_P(ArtFailureSnapshots, TheFaceKeepsItsLayoutShowsTheReasonAndEveryControlAnswers)
{
    open();
    EXPECT_EQ(seam().glassBox(), juce::Rectangle<float>(18.0f, 44.0f, 244.0f, 98.0f));
    EXPECT_EQ(seam().latencyBox(), juce::Rectangle<float>(94.0f, 220.0f, 168.0f, 22.0f));
    expectMatchesReference(screenPicture(), GetParam().name, reasonStrip());

    click(face(), seam().headerBox().getCentre());
    EXPECT_TRUE(seam().settingsOpen()) << "the header key";
    click(face(), seam().headerBox().getCentre());
    click(face(), seam().latencyBox().getCentre());
    EXPECT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); })) << "the latency box";
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(tavlotest::pumpUntil([] { return !facetest::menuOpen(); }));
    seam().entryField().setText("127.0.0.1:9");
    paint();
    EXPECT_TRUE(seam().entryField().isVisible());
    EXPECT_FALSE(seam().tagBox().isEmpty()) << "the go tag";
}

TEST_P(ArtFailureSnapshots, TheSignInScreenKeepsTheEditorsSize)
{
    open(false);
    ASSERT_TRUE(overlay().isVisible());
    EXPECT_EQ(overlay().getBounds(), juce::Rectangle<int>(0, 0, 280, 280));
    if (juce::String(GetParam().name) != "art-missing")
        return;
    // The reason stands in the glass below the headline; it names this run's folder, so it is compared by its ink.
    const juce::Rectangle<int> reason{26, 136, 256, 43};
    const auto picture = screenPicture();
    expectMatchesReference(picture, "art-missing-signed-out", reason);
    // Below the headline's place when it stands alone in the glass.
    const auto belowHeadline = reason.withTrimmedTop(18);
    int ink = 0;
    for (int y = belowHeadline.getY(); y < belowHeadline.getBottom(); ++y)
        for (int x = belowHeadline.getX(); x < belowHeadline.getRight(); ++x)
            ink += picture.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(ink, 60) << "the reason is drawn on the glass";
}

INSTANTIATE_TEST_SUITE_P(Damages, ArtFailureSnapshots, ::testing::ValuesIn(artDamages),
                         [](const auto& each)
                         { return juce::String(each.param.name).replace("-", "_").toStdString(); });

// Still pictures for the product's pages: run by ctest with QUORVEL_SNAPSHOT_CONNECTED (and _DEMO) set, which
// each process reads once.
class SnapshotSwitches : public EditorSnapshots
{
protected:
    void SetUp() override
    {
        if (!quorvel::face::snapshotConnected())
            GTEST_SKIP() << "runs with QUORVEL_SNAPSHOT_CONNECTED set";
    }
};

TEST_F(SnapshotSwitches, FixedLivePictureWhileTheTagStillActsOnTheRealEngine)
{
    quorvel::ReceiverFaceTestSeam::FixedClock clock(150000.0); // the lamp at its brightest
    open();
    ASSERT_FALSE(processor->engine.isThreadRunning());
    expectMatchesReference(screenPicture(), quorvel::face::snapshotDemo() ? "snapshot-demo" : "snapshot-connected");

    // The tag reads "stop", but with the engine stopped a release on it is "go" on an empty field.
    processor->browser.addOrUpdateSender({"studio", "10.0.0.9", 5004});
    click(face(), seam().tagBox().getCentre());
    EXPECT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); })) << "go on an empty field lists senders";
    EXPECT_FALSE(processor->engine.isThreadRunning());
}
