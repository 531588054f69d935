#include <BounceStore.h>

#include <helpers/TempSettings.h>

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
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

namespace
{
/** A store of 451 names as the watcher leaves them: 150 files with their state, name and link, and the count. */
std::vector<std::pair<juce::String, juce::String>> pastBounces()
{
    std::vector<std::pair<juce::String, juce::String>> bounces;
    for (int i = 1; i <= 150; ++i)
    {
        const auto key = "f" + juce::String(1000 + i);
        bounces.push_back({key + ".state", "done"});
        bounces.push_back({key + ".name", "take " + juce::String(i) + ".wav"});
        bounces.push_back({key + ".link", "http://127.0.0.1/l/" + juce::String(i)});
    }
    bounces.push_back({"sentCount", "150"});
    return bounces;
}

juce::File damagedCopyBeside(const juce::File& file)
{
    const auto copies =
        file.getParentDirectory().findChildFiles(juce::File::findFiles, false, "VerdaneBounce-damaged-*.settings");
    return copies.size() == 1 ? copies[0] : juce::File();
}
} // namespace

// Damage in a store costs the records it touches, no more: the rest is read, the damaged file is kept aside as it
// was, the loss is reported by name where the damage left names legible, and the next run reads a whole file.
TEST_F(BounceStoreFile, DamagedStoreKeepsEveryRecordItCanStillReadAndTheDamagedFile)
{
    struct Damage
    {
        const char* what;
        std::function<void(std::string& text)> apply;
        size_t damagedFrom, damagedTo; // bytes of the original text no record may lie in to be kept
    };
    const auto thirdRecord = [](const std::string& text)
    {
        size_t at = 0;
        for (int i = 0; i < 3; ++i)
            at = text.find("<VALUE", at + 1);
        return at;
    };
    std::string original;
    {
        BounceStore store(file());
        for (const auto& [name, value] : pastBounces())
            store.set(name, value);
        ASSERT_TRUE(store.save());
        original = file().loadFileAsString().toStdString();
    }
    const auto stray = thirdRecord(original) + 12;
    const std::vector<Damage> damages{
        {"a stray quote near the start", [stray](std::string& text) { text.insert(stray, "\""); }, stray, stray + 1},
        {"the first 4 KiB zeroed", [](std::string& text) { std::fill_n(text.begin(), 4096, '\0'); }, 0, 4096},
        {"a block in the middle overwritten", [](std::string& text) { text.replace(9000, 300, 300, 'x'); }, 9000, 9300},
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE(damage.what);
        for (const auto& old : file().getParentDirectory().findChildFiles(juce::File::findFiles, false, "*"))
            old.deleteFile();
        auto damaged = original;
        damage.apply(damaged);
        ASSERT_TRUE(file().replaceWithData(damaged.data(), damaged.size()));

        BounceStore store(file());
        EXPECT_TRUE(store.damageReport().isNotEmpty());
        const auto aside = damagedCopyBeside(file());
        ASSERT_TRUE(aside.existsAsFile()) << store.damageReport();
        juce::MemoryBlock asideBytes;
        ASSERT_TRUE(aside.loadFileAsData(asideBytes));
        EXPECT_TRUE(asideBytes.matches(damaged.data(), damaged.size())) << "the damaged file is not kept as it was";
        EXPECT_TRUE(store.damageReport().contains(aside.getFullPathName())) << store.damageReport();

        int kept = 0, lost = 0;
        for (const auto& [name, value] : pastBounces())
        {
            const auto record = original.find("name=\"" + name.toStdString() + "\"");
            const auto recordStart = original.rfind("<VALUE", record);
            const auto recordEnd = original.find("/>", record) + 2;
            const bool touched = recordStart < damage.damagedTo && recordEnd > damage.damagedFrom;
            if (store.get(name) == value)
                ++kept;
            else
            {
                ++lost;
                EXPECT_TRUE(touched) << name << " was lost although the damage did not touch it";
            }
        }
        EXPECT_GT(kept, 0);
        EXPECT_GT(lost, 0);

        // Already written whole again: the next run finds no damage and the same records.
        BounceStore again(file());
        EXPECT_TRUE(again.damageReport().isEmpty()) << again.damageReport();
        for (const auto& [name, value] : pastBounces())
            EXPECT_EQ(again.get(name), store.get(name)) << name;
        EXPECT_EQ(damagedCopyBeside(file()), aside) << "a second copy, or the first one replaced";
    }
}

// A save writes what changed and leaves every byte before it as it was: the file here is written by hand in a
// layout the store itself never writes, so a save that wrote the file anew would show.
TEST_F(BounceStoreFile, SaveLeavesTheRecordsItDidNotChangeUntouched)
{
    std::string handWritten = "<?xml version='1.0' encoding='UTF-8'?>\n<PROPERTIES>\n";
    for (int i = 0; i < 500; ++i)
        handWritten += "    <VALUE   name='f" + std::to_string(i) + ".state'   val='done' />\n";
    handWritten += "</PROPERTIES>\n";
    ASSERT_TRUE(file().replaceWithData(handWritten.data(), handWritten.size()));
    const auto prefix = handWritten.substr(0, handWritten.rfind("</PROPERTIES>"));

    BounceStore store(file());
    ASSERT_EQ(store.get("f499.state"), "done");
    for (const auto& [name, value] :
         {std::pair{"f7.state", "uploaded"}, std::pair{"f500.state", "uploading"}, std::pair{"sentCount", "501"}})
    {
        store.set(name, value);
        ASSERT_TRUE(store.save());
        const auto now = file().loadFileAsString().toStdString();
        EXPECT_EQ(now.substr(0, prefix.size()), prefix) << "records the save did not change were rewritten";
        EXPECT_LT(now.size(), prefix.size() + 200) << "more was written than the changed record";
    }
    expectJuceReads({{"f7.state", "uploaded"}, {"f500.state", "uploading"}, {"f499.state", "done"}});
}
