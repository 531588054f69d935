#include <BounceStore.h>

#include <helpers/TempSettings.h>

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
// Texts a store holds: links, tokens and file names as users name their takes.
const std::vector<std::pair<juce::String, juce::String>> values{
    {"f12.state", "done"},
    {"f12.link", "http://127.0.0.1/l/abc?x=1&y=\"2\""},
    {"f12.name", "take <final> & 'mix' \"2\".wav"},
    {"f13.name", juce::String::fromUTF8("Gr\u00fc\u00dfe \u97f3.wav")},
    {"f14.name", "two\nlines\tand\rreturn.wav"},
    {"f15.token", ""},
    {"sentCount", "3"},
};

juce::PropertiesFile::Options juceOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

class BounceStoreFile : public ::testing::Test
{
protected:
    juce::File file() const { return home.configHome().getChildFile("VerdaneBounce.settings"); }

    void expectJuceReads(const std::vector<std::pair<juce::String, juce::String>>& expected) const
    {
        juce::PropertiesFile juceCopy(file(), juceOptions());
        ASSERT_TRUE(juceCopy.isValidFile());
        for (const auto& [name, value] : expected)
            EXPECT_EQ(juceCopy.getValue(name, "(missing)"), value) << name;
    }

    tavlotest::TempSettings home;
};
} // namespace

// Files JUCE's properties file wrote (earlier versions, or a user's repair) read as JUCE reads them; files the
// store writes, first whole and then by appending changes, read back in JUCE and in the next store the same.
TEST_F(BounceStoreFile, KeepsJucesPropertiesFormatBothWays)
{
    {
        juce::PropertiesFile juceCopy(file(), juceOptions());
        for (const auto& [name, value] : values)
            juceCopy.setValue(name, value);
        juceCopy.setValue("xml", "<take number=\"2\"/>"); // JUCE keeps text that parses as XML as an element
        ASSERT_TRUE(juceCopy.save());
    }
    const juce::PropertiesFile juceCopy(file(), juceOptions());
    const BounceStore fromJuce(file());
    for (const auto& [name, value] : values)
        EXPECT_EQ(fromJuce.get(name), value) << name;
    EXPECT_EQ(fromJuce.get("xml"), juceCopy.getValue("xml"));

    ASSERT_TRUE(file().deleteFile());
    {
        BounceStore store(file());
        for (const auto& [name, value] : values)
            store.set(name, value);
        ASSERT_TRUE(store.save()); // a new file: written whole
        store.set("f12.state", "uploaded & <gone>");
        store.set("f16.state", "retry");
        ASSERT_TRUE(store.save()); // appended
        EXPECT_FALSE(store.hasUnsavedChanges());
    }
    auto expected = values;
    expected[0].second = "uploaded & <gone>";
    expected.push_back({"f16.state", "retry"});
    expectJuceReads(expected);
    const BounceStore next(file());
    for (const auto& [name, value] : expected)
        EXPECT_EQ(next.get(name), value) << name;
}

// A save cut short (a power loss in the middle of an append) costs only what it was writing; the next save
// leaves a whole file again.
TEST_F(BounceStoreFile, SaveCutShortKeepsEverythingBeforeIt)
{
    juce::int64 sizeBeforeAppend = 0;
    {
        BounceStore store(file());
        for (const auto& [name, value] : values)
            store.set(name, value);
        ASSERT_TRUE(store.save());
        sizeBeforeAppend = file().getSize();
        store.set("f20.state", "uploaded");
        store.set("f20.link", "http://127.0.0.1/l/cut");
        ASSERT_TRUE(store.save());
    }
    juce::MemoryBlock content;
    ASSERT_TRUE(file().loadFileAsData(content));
    const auto cutAt = (size_t)sizeBeforeAppend + 30; // inside the first appended record
    ASSERT_LT(cutAt, content.getSize());
    ASSERT_TRUE(file().replaceWithData(content.getData(), cutAt));

    BounceStore store(file());
    for (const auto& [name, value] : values)
        EXPECT_EQ(store.get(name), value) << name;
    EXPECT_EQ(store.get("f20.link"), "");
    store.set("f21.state", "done");
    ASSERT_TRUE(store.save());

    auto expected = values;
    expected.push_back({"f21.state", "done"});
    expectJuceReads(expected);
}

// The count changes with every file sent: its records are folded into one from time to time, so the file
// grows with what the store holds, not with how often it changed.
TEST_F(BounceStoreFile, ValuesChangedOverAndOverDoNotGrowTheFile)
{
    BounceStore store(file());
    for (int i = 1; i <= 2000; ++i)
    {
        store.set("sentCount", juce::String(i));
        ASSERT_TRUE(store.save());
    }
    EXPECT_LT(file().getSize(), 8 * 1024);
    EXPECT_EQ(BounceStore(file()).get("sentCount"), "2000");
    expectJuceReads({{"sentCount", "2000"}});
}
