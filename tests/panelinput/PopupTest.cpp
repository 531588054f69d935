/*
 * Opens the panel's drop-downs with real clicks, reads their items through accessibility, and
 * checks what a choice, a dismissal or the confirm card does to the panel's fields. Menus open and
 * answer asynchronously, so each test pumps the message loop until the menu is there, acts, and
 * pumps again before it looks at the result. Hit areas are valid only after layOut, which is why
 * it follows every direct write to a field that changes the face.
 */
#include "ShownPanel.h"

using inputtest::ShownPanel;
using paneltest::pumpUntil;
using Area = juce::Rectangle<float> HelperPanel::*;

namespace
{
// Folds the tick into the text, so that one list comparison checks the order, the wording and the
// ticked item together.
juce::StringArray textsOf(const std::vector<inputtest::MenuItem>& items)
{
    juce::StringArray texts;
    for (const auto& item : items)
        texts.add(item.ticked ? "* " + item.text : item.text);
    return texts;
}
} // namespace

TEST_F(ShownPanel, PopUpsListTheirChoicesWithTheCurrentOneTickedAndApplyTheChosenOne)
{
    struct Case
    {
        const char* name;
        bool settings;
        Area opener;
        juce::StringArray items; // "* " marks the ticked item
        const char* choice;
        std::function<juce::String(const HelperPanel&)> result;
        const char* expected;
    };
    // Joins the three bounce settings into one string, so a case also notices a change to a
    // setting it did not touch: index 0 with downloads on and copying off reads "0 download
    // notify".
    const auto bounce = [](const HelperPanel& p)
    {
        return juce::String(p.bounceExpiryIdx) + (p.bounceAllowDownload ? " download" : " listen") +
               (p.bounceCopiesLink ? " copy" : " notify");
    };
    // The order matters, as all cases share one panel and each bounce case starts from what the
    // one before it chose: "0 listen notify", then "0 download notify", then "0 download copy".
    // The separator in the expiry list takes no index, so "after 1 play" is 3.
    const Case cases[] = {
        {"expiry",
         false,
         &HelperPanel::expiryHit,
         {"24 hours", "3 days", "* 7 days", "---", "after 1 play"},
         "after 1 play",
         [](const HelperPanel& p) { return juce::String(p.expiryIdx); },
         "3"},
        {"bounce expiry",
         true,
         &HelperPanel::bounceExpiryHit,
         {"24 hours", "3 days", "* 7 days", "after 1 play"},
         "24 hours",
         bounce,
         "0 listen notify"},
        {"bounce downloads",
         true,
         &HelperPanel::bounceDownloadsHit,
         {"* off - listen only", "anyone with the link can download"},
         "anyone with the link can download",
         bounce,
         "0 download notify"},
        {"copy link",
         true,
         &HelperPanel::copyLinkHit,
         {"* off - notification only", "on - copied when sent"},
         "on - copied when sent",
         bounce,
         "0 download copy"},
    };

    juce::StringArray pushed;
    panel->onBounceDefaults = [&](int expiry, juce::String, bool download, bool copy)
    { pushed.add(juce::String(expiry) + (download ? " download" : " listen") + (copy ? " copy" : " notify")); };
    for (const auto& c : cases)
    {
        panel->demoSignedIn = true;
        panel->settingsOpen = c.settings;
        panel->bounceFolderPath = folder.getFile().getFullPathName();
        panel->demoStaged = !c.settings;
        layOut();
        click((*panel).*c.opener);
        ASSERT_TRUE(pumpUntil([this] { return !openMenu().empty(); })) << c.name;
        EXPECT_EQ(textsOf(openMenu()), c.items) << c.name;
        choose(c.choice);
        ASSERT_TRUE(pumpUntil([&] { return c.result(*panel) == c.expected; })) << c.name << ": " << c.result(*panel);
        if (c.settings)
        {
            EXPECT_EQ(pushed[pushed.size() - 1], c.expected) << c.name << ": the bounce defaults are pushed";
        }
    }
    // One push for each of the three settings cases; the expiry of a staged link must not push any
    // bounce defaults.
    EXPECT_EQ(pushed.size(), 3);
    // The callback refers to the local list, which ends with this function while the panel lives
    // on in the fixture.
    panel->onBounceDefaults = nullptr;
}

TEST_F(ShownPanel, DismissedPopUpChangesNothing)
{
    panel->applyDemoState("staging");
    layOut();
    click(panel->expiryHit);
    ASSERT_TRUE(pumpUntil([this] { return !openMenu().empty(); }));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([this] { return openMenu().empty(); }));
    // Gives a late answer from the closed menu time to arrive, so that a wrong change would show
    // in the check below.
    paneltest::pumpFor(50);
    // Index 2 is "7 days", counting from "24 hours" at 0.
    EXPECT_EQ(panel->expiryIdx, 2);
}

// The downloads choice of a staged link always passes through the confirm card.
TEST_F(ShownPanel, DownloadsChoicePassesThroughTheConfirmCard)
{
    struct Case
    {
        const char* name;
        bool allowed;
        const char* choice;
        bool cardOpens;
        const char* cardClick; // "yes", "no", "outside", "inside"
        bool allowedAfter;
        bool cardOpenAfter;
    };
    const Case cases[] = {
        {"same choice again", false, "off - listen only", false, "", false, false},
        {"allow, confirmed", false, "anyone with the link can download", true, "yes", true, false},
        {"allow, cancelled", false, "anyone with the link can download", true, "no", false, false},
        {"allow, click outside", false, "anyone with the link can download", true, "outside", false, false},
        {"allow, click inside the card", false, "anyone with the link can download", true, "inside", false, true},
        {"turn off, confirmed", true, "off - listen only", true, "yes", false, false},
    };
    for (const auto& c : cases)
    {
        panel->applyDemoState("staging");
        panel->allowDownload = c.allowed;
        // The case that clicks inside the card leaves it open, so it is shut before the next case
        // begins.
        panel->dlConfirmOpen = false;
        layOut();
        click(panel->downloadsHit);
        ASSERT_TRUE(pumpUntil([this] { return !openMenu().empty(); })) << c.name;
        choose(c.choice);
        // The result is not checked here because one case expects no card: the wait then runs out
        // and the assertion below decides for both outcomes.
        pumpUntil([&] { return panel->dlConfirmOpen; }, 300);
        ASSERT_EQ(panel->dlConfirmOpen, c.cardOpens) << c.name;
        if (!c.cardOpens)
            continue;
        // The choice only waits in dlPending while the card is open: with downloads off, choosing
        // to allow them makes it true, and allowDownload changes on "yes" alone.
        EXPECT_EQ(panel->dlPending, !c.allowed) << c.name;

        // The card's areas exist only once the panel has been laid out with the card open.
        layOut();
        const juce::String where = c.cardClick;
        const auto card = panel->confirmCardHit;
        ASSERT_FALSE(card.isEmpty()) << c.name;
        if (where == "yes")
            click(panel->confirmYesHit);
        else if (where == "no")
            click(panel->confirmNoHit);
        else if (where == "outside")
            click(card.withY(card.getBottom() + 4.0f).withHeight(4.0f));
        else
            click(card.withHeight(6.0f));
        EXPECT_EQ(panel->allowDownload, c.allowedAfter) << c.name;
        EXPECT_EQ(panel->dlConfirmOpen, c.cardOpenAfter) << c.name;
    }
}

TEST_F(ShownPanel, ConfirmCardTextsFollowThePendingChoice)
{
    struct Case
    {
        bool pending;
        juce::StringArray texts;
    };
    const Case cases[] = {
        {true,
         {"allow downloads?", "everyone with this link will be able to", "download the file.", "allow downloads",
          "cancel"}},
        {false,
         {"turn off downloads?", "recipients with this link will no longer", "be able to download the file.",
          "turn off downloads", "cancel"}},
    };
    for (const auto& c : cases)
    {
        panel->applyDemoState("confirm");
        // Written after the demo state, which could otherwise overwrite it.
        panel->dlPending = c.pending;
        layOut();
        juce::StringArray menuWords;
        // The words come from the paint that layOut ran. Only the two kinds looked at here are
        // kept, and further words beside the expected ones are allowed.
        for (const auto& word : panel->drawnWords)
            if (word.on == "menu" || word.on == "tag")
                menuWords.add(word.text);
        for (const auto& text : c.texts)
            EXPECT_TRUE(menuWords.contains(text)) << text << " in " << menuWords.joinIntoString("|");
    }
}

// While a drop-down is open the focus may go to another window (the window manager hands it out when the menu's
// window closes); the field the user was typing in has it again once the menu is closed, chosen or dismissed.
TEST_F(ShownPanel, ADropDownGivesTheFocusBackToTheFieldThatHadIt)
{
    for (const bool chooses : {true, false})
    {
        SCOPED_TRACE(chooses ? "an item chosen" : "the menu dismissed");
        panel->applyDemoState("staging");
        layOut();
        panel->nameEditor->grabKeyboardFocus();
        ASSERT_TRUE(pumpUntil([this] { return panel->nameEditor->hasKeyboardFocus(false); }));
        click(panel->expiryHit);
        ASSERT_TRUE(pumpUntil([this] { return !openMenu().empty(); }));
        {
            // This second window takes the focus while the menu is open and is destroyed at the
            // end of the block, so the focus is no longer in the name field when the menu closes.
            juce::Component elsewhere;
            elsewhere.setWantsKeyboardFocus(true);
            elsewhere.setBounds(600, 600, 40, 40);
            elsewhere.addToDesktop(0);
            elsewhere.setVisible(true);
            elsewhere.grabKeyboardFocus();
            ASSERT_TRUE(pumpUntil([&] { return elsewhere.hasKeyboardFocus(false); }));
        }
        if (chooses)
            choose("3 days");
        else
            juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(pumpUntil([this] { return openMenu().empty(); }));
        // The focus comes back through the window manager, some time after the menu has gone,
        // hence a wait instead of an immediate check.
        EXPECT_TRUE(pumpUntil([this] { return panel->nameEditor->hasKeyboardFocus(false); }, 2000));
    }
}
