// The face's answers to presses, the field and its menus, driven through the face's own handlers.
#include "FaceFixture.h"

using facetest::FaceFixture;

// Adds menu helpers to the fixture: itemsOf reads a menu that was built but not shown,
// pickOpenMenuItem works the one on screen.
class FaceInput : public FaceFixture
{
protected:
    juce::Point<float> centreOf(juce::Rectangle<float> r) const { return r.getCentre(); }

    // Holds copies of the item's fields, so the rows outlive the temporary menu they were read
    // from.
    struct MenuItem
    {
        int id;
        juce::String text;
        bool ticked;
        bool header;
    };
    static std::vector<MenuItem> itemsOf(const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;
        // The iterator starts before the first item, so next() has to succeed before getItem() may
        // be called.
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back({item.itemID, item.text, item.isTicked, item.isSectionHeader});
        }
        return items;
    }

    // Picks the n-th item of the open menu with the keyboard, as a user would.
    static void pickOpenMenuItem(int n)
    {
        // The menu opens through the message loop, so it is pumped for first. A failed assertion
        // here leaves only this helper; the calling test goes on and needs its own check of the
        // result.
        ASSERT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); }));
        auto* menuWindow = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE(menuWindow, nullptr);
        // n counts from 1 and leaves section headers out: in the sender menu, two presses reach
        // the second sender although a header stands above both.
        for (int i = 0; i < n; ++i)
            menuWindow->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        menuWindow->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(tavlotest::pumpUntil([] { return !facetest::menuOpen(); }));
        // The choice reaches the face by a message that can come after the menu has gone, so the
        // loop runs on before the caller looks at the result.
        tavlotest::pumpFor(20);
    }
};

TEST_F(FaceInput, HeaderAndLabelToggleTheSettingsPanelAndAPressOutsideOnlyClosesIt)
{
    open();
    auto& f = face();
    ASSERT_FALSE(seam().headerBox().isEmpty()) << "the art names a header key";
    // The press is sent without its release, unlike in click(), so the pressed state can be
    // checked in between.
    f.mouseDown(event(f, centreOf(seam().headerBox()), centreOf(seam().headerBox())));
    EXPECT_TRUE(seam().headerPressed());
    f.mouseUp(event(f, {1.0f, 1.0f}, centreOf(seam().headerBox())));
    EXPECT_FALSE(seam().settingsOpen()) << "released away from the header";

    click(f, centreOf(seam().settingsLabelBox()), centreOf(seam().headerBox()));
    EXPECT_TRUE(seam().settingsOpen()) << "pressed on the label, released on the header";
    // The panel's box is laid out while painting, so it is stale until the next paint.
    paint();
    EXPECT_EQ(seam().settingsPanelBox(), juce::Rectangle<float>(118.0f, 46.0f, 150.0f, 42.0f));

    // A press on the latency box while the panel is open only closes the panel; the next one opens the menu.
    processor->browser.addOrUpdateSender({"studio", "10.0.0.9", 5004});
    // A sender is known by now, so this press could have opened the menu if it had got past the
    // panel.
    click(f, centreOf(seam().localBox()));
    EXPECT_FALSE(seam().settingsOpen());
    EXPECT_FALSE(facetest::menuOpen());
    paint();
    EXPECT_TRUE(seam().settingsPanelBox().isEmpty());
    click(f, centreOf(seam().localBox()));
    // The menu is left open here; the fixture's close() dismisses it before the editor goes.
    EXPECT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); }));
}

TEST_F(FaceInput, HoverKeyFollowsThePointer)
{
    open();
    auto& f = face();
    // The tag has a box only while the field holds text, so without this the first case would aim
    // at an empty rectangle.
    seam().entryField().setText("abcd");
    paint();
    // The header case lies two units outside the box's corner: the area that answers the pointer
    // is larger than the box itself.
    const std::pair<juce::Point<float>, const char*> cases[] = {
        {centreOf(seam().tagBox()), "tag"},
        {centreOf(seam().localBox()), "local"},
        {centreOf(seam().latencyBox()), "latency"},
        {seam().headerBox().getTopLeft() - juce::Point<float>(2.0f, 2.0f), "header"},
        {centreOf(seam().settingsLabelBox()), "header"},
        {centreOf(seam().glassBox()), ""}};
    for (const auto& [p, key] : cases)
    {
        move(f, p);
        EXPECT_EQ(seam().hoverKey(), key) << p.toString();
    }
    move(f, centreOf(seam().localBox()));
    f.mouseExit(event(f, {0, 0}, {0, 0}));
    EXPECT_TRUE(seam().hoverKey().isEmpty());
}

TEST_F(FaceInput, GoConnectsFromTheFieldAndStopDisconnectsAndEmptiesIt)
{
    open();
    juce::DatagramSocket peer(false);
    // Port 0 lets the system choose a free port. The peer never answers, which is enough for the
    // engine's thread to start and keep trying.
    ASSERT_TRUE(peer.bindToPort(0, "127.0.0.1"));
    auto& field = seam().entryField();
    // The blanks around the text show that the entry is trimmed for connecting, as the label below
    // has none, while the field keeps them.
    field.setText("  k3y@127.0.0.1:" + juce::String(peer.getBoundPort()) + " ");
    paint();
    ASSERT_FALSE(seam().tagBox().isEmpty()) << "a non-blank field brings the go tag";

    click(face(), centreOf(seam().tagBox()));
    ASSERT_TRUE(processor->engine.isThreadRunning());
    EXPECT_EQ(processor->streamCode, "k3y");
    EXPECT_EQ(processor->engine.getLabel(), "k3y@127.0.0.1:" + juce::String(peer.getBoundPort()));
    EXPECT_EQ(field.getText(), "  k3y@127.0.0.1:" + juce::String(peer.getBoundPort()) + " ")
        << "the field keeps its text";

    // The field's visibility and the tag's box follow the engine's state only at a paint, so this
    // one must come before the tag is clicked again.
    paint();
    EXPECT_FALSE(field.isVisible()) << "the field hides while running";
    // Cleared first, so that finding it set afterwards can only be the work of the stop.
    processor->trailReset = false;
    click(face(), centreOf(seam().tagBox()));
    EXPECT_FALSE(processor->engine.isThreadRunning());
    EXPECT_TRUE(processor->streamCode.isEmpty());
    EXPECT_TRUE(processor->trailReset.load());
    EXPECT_TRUE(field.isEmpty());
    paint();
    EXPECT_TRUE(seam().tagBox().isEmpty()) << "no tag until the user types again";
    EXPECT_TRUE(field.isVisible());
}

TEST_F(FaceInput, ReturnInTheFieldConnectsOnlyWhatTheEntryNames)
{
    open();
    auto& field = seam().entryField();
    const char* ignored[] = {"abc", "10.0.0.1:0", "https://tavlo.app/live/"};
    for (auto* text : ignored)
    {
        field.setText(text);
        FaceFixture::pressKey(field, juce::KeyPress::returnKey);
        EXPECT_FALSE(processor->engine.isThreadRunning()) << text;
    }

    // The link's scheme matches in any case, but the code keeps its own: "Qz9k" arrives unchanged
    // in the relay's URL.
    field.setText("HTTPS://tavlo.app/live/Qz9k");
    FaceFixture::pressKey(field, juce::KeyPress::returnKey);
    ASSERT_TRUE(processor->engine.isThreadRunning());
    EXPECT_EQ(processor->streamCode, "Qz9k");
    EXPECT_TRUE(processor->engine.isUsingRelay());
    EXPECT_EQ(processor->engine.getRelayUrl(), "wss://" QUORVEL_TEST_RELAY_HOST "/ws?c=Qz9k");
}

TEST_F(FaceInput, EmptyFieldOpensTheSenderMenuOnlyWhenSendersAreKnown)
{
    open();
    auto& field = seam().entryField();
    // Blanks alone count as an empty field.
    field.setText("   ");
    FaceFixture::pressKey(field, juce::KeyPress::returnKey);
    // A menu would appear only after some messages, so time passes before its absence is taken as
    // the answer.
    tavlotest::pumpFor(20);
    EXPECT_FALSE(facetest::menuOpen());

    processor->browser.addOrUpdateSender({"studio", "10.0.0.9", 5004});
    FaceFixture::pressKey(field, juce::KeyPress::returnKey);
    EXPECT_TRUE(tavlotest::pumpUntil([] { return facetest::menuOpen(); }));
}

TEST_F(FaceInput, SenderMenuListsTheSendersAndPickingOneConnectsToIt)
{
    open();
    juce::DatagramSocket peer(false);
    ASSERT_TRUE(peer.bindToPort(0, "127.0.0.1"));
    processor->browser.addOrUpdateSender({"studio", "10.0.0.9", 5004});
    processor->browser.addOrUpdateSender({"booth", "127.0.0.1", peer.getBoundPort()});

    // The header is a row of its own, so two senders make three items. A sender's id is 100 plus
    // its index in the list, which is how the pick finds it again.
    const auto items = itemsOf(seam().senderMenu(processor->browser.getSenders()));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].header);
    EXPECT_EQ(items[0].text, "senders on this network");
    EXPECT_EQ(items[1].id, 100);
    EXPECT_EQ(items[1].text, "studio   (5004)");
    EXPECT_EQ(items[2].id, 101);

    // The menu keeps the list it opened with, even when discovery drops the sender meanwhile.
    click(face(), centreOf(seam().localBox()));
    // Now only "studio" is left in the browser. Looking up id 101, index 1, in the live list would
    // find nothing, so the connection to "booth" proves the menu used its own list.
    processor->browser.removeSender("booth");
    pickOpenMenuItem(2);
    ASSERT_TRUE(processor->engine.isThreadRunning());
    EXPECT_EQ(processor->engine.getLabel(), "booth");
    EXPECT_TRUE(processor->streamCode.isEmpty());
}

TEST_F(FaceInput, LatencyMenuTicksTheShownPresetAndPickingOneSetsTheParameter)
{
    open();
    // Ids are 200 plus the preset's index. 96 ms is a tie between 64 and 128 and ticks the lower,
    // 200; 189 ms ties between 128 and 250 and ticks 201.
    const std::pair<float, int> cases[] = {{250.0f, 202}, {96.0f, 200}, {189.0f, 201}};
    for (const auto& [ms, tickedId] : cases)
    {
        // The host-facing setter takes a value from 0 to 1, so the milliseconds are converted
        // first.
        processor->latency->setValueNotifyingHost(processor->latency->convertTo0to1(ms));
        for (const auto& item : itemsOf(seam().latencyMenu()))
            EXPECT_EQ(item.ticked, item.id == tickedId) << ms << " item " << item.id;
    }

    // The loop left the parameter at 189 ms, with the second preset ticked. Four presses still
    // land on the fourth item, so the keyboard counts from the top of the menu and not from the
    // tick.
    click(face(), centreOf(seam().latencyBox()));
    pickOpenMenuItem(4); // the fourth item: "safe - 500 ms"
    EXPECT_FLOAT_EQ(processor->latency->get(), 500.0f);
}
