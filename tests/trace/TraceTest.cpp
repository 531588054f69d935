/*
 * Provokes trace events and checks the file they leave behind. A test usually calls start(), which
 * points an environment variable at a temporary file, then logs, blocks or paints, and reads the
 * result back through readTrace(), which also asserts the line ends. stalls() and longStalls()
 * pick the watchdog's reports out of the parsed lines. pumpUntil() runs the message loop, so a
 * test that waits must use it rather than sleep, unless a blocked message thread is what it wants.
 * The trace's state is global in qvtrace, so the fixture resets it after each test.
 */
#include <HelperPanel.h>
#include <SharedSettings.h>
#include <Trace.h>
#include <gtest/gtest.h>
#include <helpers/ScopedEnvironment.h>
#include <helpers/TempSettings.h>

#include <regex>

namespace
{
// One trace line: milliseconds with one decimal, padded to 8, the thread label and the event.
const std::regex traceLine(R"(^( *)(\d+\.\d)  (MSG |bg  )    (.*)$)");

// A row that does not match the format keeps its text in raw, with ms at -1 and the other strings
// empty.
struct Line
{
    juce::String raw;
    double ms = -1.0;
    juce::String thread, event;
};

// The trace file's lines, each checked against the line format; the header is the first.
std::vector<Line> readTrace(const juce::File& file)
{
    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.endsWith("\r\n"));
    // With the CR LF pairs taken out, a CR or LF that remains stood alone.
    EXPECT_FALSE(text.replace("\r\n", "").containsAnyOf("\r\n")) << "every line ends in CR LF";
    // The last CR LF is cut first, because fromLines would otherwise add an empty row after it.
    auto rows = juce::StringArray::fromLines(text.upToLastOccurrenceOf("\r\n", false, false));
    std::vector<Line> lines;
    for (const auto& row : rows)
    {
        Line line;
        line.raw = row;
        std::smatch match;
        // The match holds iterators into this string, so it needs a named copy that outlives it.
        const auto raw = line.raw.toStdString();
        if (std::regex_match(raw, match, traceLine))
        {
            line.ms = std::stod(match[2].str());
            line.thread = match[3].str();
            line.event = juce::String(match[4].str());
            // "12.3" needs four spaces in front to reach 8, while "1234567.0" has 9 characters and
            // takes none.
            EXPECT_EQ(match[1].length() + match[2].length(), std::max<size_t>(8, match[2].length())) << raw;
        }
        // Unmatched rows are kept too, so that the indexes equal the line numbers in the file and
        // the header stays at 0.
        lines.push_back(line);
    }
    return lines;
}

// The length in milliseconds of each stall reported, in file order.
std::vector<double> stalls(const std::vector<Line>& lines)
{
    std::vector<double> found;
    for (const auto& line : lines)
        if (line.event.startsWith("!! message thread stalled "))
        {
            EXPECT_EQ(line.thread, "bg  ");
            EXPECT_TRUE(line.event.endsWith("ms")) << line.raw;
            // An event ending in " 312.4ms" gives "312.4ms" after its last space, and 312.4
            // without the unit.
            found.push_back(line.event.fromLastOccurrenceOf(" ", false, false).dropLastCharacters(2).getDoubleValue());
        }
    return found;
}

// Stalls long enough to be the ones a test provoked; a loaded machine adds short ones of its own.
std::vector<double> longStalls(const std::vector<Line>& lines)
{
    std::vector<double> found;
    for (const auto ms : stalls(lines))
        if (ms >= 150.0)
            found.push_back(ms);
    return found;
}

// Runs the message loop in 5 ms slices until done() holds or the time is up. A condition that is
// always false makes it a plain wait during which messages still run.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    // Asked once more, so a condition met in the last slice still counts.
    return done();
}

class Trace : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The watchdog goes before the file does, so that it cannot write to the file after the
        // deletion.
        qvtrace::dog.reset();
        qvtrace::on = false;
        traceFile.getFile().deleteFile();
    }

    // Not part of a SetUp, so that a test can prepare the file or build a panel before tracing
    // begins.
    void start()
    {
        const tavlotest::ScopedEnvironment variable("QV_HELPER_TRACE", traceFile.getFile().getFullPathName());
        qvtrace::startFromEnvironment();
    }

    juce::TemporaryFile traceFile{"trace.txt"};
};
} // namespace

TEST_F(Trace, StartReplacesTheFileWithTheHeaderAndInitialise)
{
    // Old content shows that starting replaces the file rather than appending to it.
    traceFile.getFile().replaceWithText("an older trace\r\n");
    start();
    const auto lines = readTrace(traceFile.getFile());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].raw, "ms      thread   event");
    EXPECT_EQ(lines[1].event, "initialise");
    EXPECT_EQ(lines[1].thread, "MSG ");
    EXPECT_TRUE(qvtrace::dog->isThreadRunning());
}

TEST_F(Trace, WithoutTheVariableNothingIsWrittenAndTheWatchdogSleeps)
{
    const tavlotest::ScopedEnvironment variable("QV_HELPER_TRACE", std::nullopt);
    traceFile.getFile().replaceWithText("untouched");
    // Set by hand so that a stray write would land in the file checked below.
    qvtrace::file = traceFile.getFile();
    qvtrace::startFromEnvironment();
    qvtrace::log("an event");
    {
        const qvtrace::Span span("a span");
    }
    ASSERT_NE(qvtrace::dog, nullptr);
    EXPECT_FALSE(qvtrace::dog->isThreadRunning());
    EXPECT_EQ(traceFile.getFile().loadFileAsString(), "untouched");
}

TEST_F(Trace, EventLinesFormatTimeThreadAndLineBreaks)
{
    start();
    juce::Thread::launch([] { qvtrace::log("from a worker"); });
    // The worker runs in its own time, and its line has to be in the file before t0 is moved
    // below.
    ASSERT_TRUE(pumpUntil([this] { return traceFile.getFile().loadFileAsString().contains("from a worker"); }, 5000));
    qvtrace::log("two\nlines");
    {
        const qvtrace::Span span("stageNow(a.wav 12kb)");
        juce::Thread::sleep(5);
    }
    // From about 17 minutes on, the time no longer fits 8 characters and is written whole.
    qvtrace::t0 = juce::Time::getMillisecondCounterHiRes() - 1234567.0;
    // With t0 moved 1234567 ms into the past, this event's time has 9 characters, one more than
    // the padding.
    qvtrace::log("late");

    const auto text = traceFile.getFile().loadFileAsString();
    EXPECT_TRUE(text.contains("    two\r\nlines\r\n")) << "a line feed inside an event becomes CR LF";
    const auto lines = readTrace(traceFile.getFile());
    // Rows without a parsed event, such as the header and the loose "lines", share the empty key.
    std::map<juce::String, Line> byEvent;
    for (const auto& line : lines)
        byEvent[line.event] = line;
    EXPECT_EQ(byEvent["from a worker"].thread, "bg  ");
    EXPECT_EQ(byEvent["stageNow(a.wav 12kb) {"].thread, "MSG ");
    // Searched by its start, because the closing line ends in a duration that differs from run to
    // run.
    const auto close = std::find_if(lines.begin(), lines.end(),
                                    [](const Line& l) { return l.event.startsWith("stageNow(a.wav 12kb) } "); });
    ASSERT_NE(close, lines.end());
    const auto spanMs = close->event.fromLastOccurrenceOf(" ", false, false);
    EXPECT_TRUE(spanMs.endsWith("ms")) << close->raw;
    EXPECT_GE(spanMs.dropLastCharacters(2).getDoubleValue(), 5.0);
    EXPECT_EQ(spanMs.dropLastCharacters(2).fromFirstOccurrenceOf(".", false, false).length(), 1);
    EXPECT_GE(byEvent["late"].ms, 1234567.0);
    EXPECT_TRUE(byEvent["late"].raw.startsWith("1234567.")) << byEvent["late"].raw;
}

TEST_F(Trace, MillisecondsAreWrittenWithOneDecimal)
{
    struct Case
    {
        double ms;
        const char* text;
    };
    // The trailing zero stays, as in "8000.0", and 300.06 shows that the value is rounded, not
    // cut.
    const Case cases[] = {{5.04, "5.0"}, {12.34, "12.3"}, {0.0, "0.0"}, {300.06, "300.1"}, {8000.0, "8000.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(qvtrace::millis(c.ms), c.text) << c.ms;
}

TEST_F(Trace, WatchdogLogsABusyMessageThreadOnce)
{
    start();
    // Let the watchdog finish a first quiet cycle, then keep the message thread busy for 300 ms.
    pumpUntil([] { return false; }, 300);
    // The sleep runs as a message, so the loop can deliver nothing else until it ends.
    juce::MessageManager::callAsync([] { juce::Thread::sleep(300); });
    ASSERT_TRUE(pumpUntil([this] { return !longStalls(readTrace(traceFile.getFile())).empty(); }, 5000));
    // Time for a second report of the same spell to turn up, which the count below would catch.
    pumpUntil([] { return false; }, 300);
    const auto found = longStalls(readTrace(traceFile.getFile()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0], 195.0) << "the busy spell less at most the watchdog's 100 ms pause";
    EXPECT_LT(found[0], 1500.0);
}

TEST_F(Trace, WatchdogGivesUpOnAPingAfterAboutEightSeconds)
{
    start();
    pumpUntil([] { return false; }, 200);
    // Block the message thread outright: no ping can run until the block ends.
    juce::Thread::sleep(11000);
    ASSERT_TRUE(pumpUntil([this] { return !longStalls(readTrace(traceFile.getFile())).empty(); }, 5000));
    const auto found = longStalls(readTrace(traceFile.getFile()));
    // The block lasts 11000 ms, so a value below 10500 shows that the watchdog did not wait for
    // its end. More reports may follow for the rest of the block, so their number is not checked.
    EXPECT_GE(found[0], 7900.0);
    EXPECT_LT(found[0], 10500.0) << "the first cycle gives up after about 8 s";
}

TEST_F(Trace, SlowPaintIsTracedWithItsSections)
{
    tavlotest::TempSettings home;
    juce::ApplicationProperties properties;
    quorvel::SharedSettings::open(properties);
    auto client = std::make_unique<quorvel::ListenLaterClient>(properties);
    auto panel = std::make_unique<HelperPanel>(*client);
    panel->demoStaged = true;
    // Tracing starts once the panel is built, so its construction is not in the file.
    start();

    // The panel rendered at a scale that makes its paint slow on purpose.
    panel->createComponentSnapshot(panel->getLocalBounds(), true, 12.0f);

    const auto lines = readTrace(traceFile.getFile());
    const std::regex slowPaint(
        R"(slow paint (\d+\.\d)ms  \[shadow (\d+\.\d) \| panel (\d+\.\d) \| header (\d+\.\d) \| body (\d+\.\d)\])");
    int slow = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::smatch match;
        const auto event = lines[i].event.toStdString();
        if (!std::regex_match(event, match, slowPaint))
            continue;
        ++slow;
        EXPECT_EQ(lines[i].thread, "MSG ");
        const auto total = std::stod(match[1].str());
        EXPECT_GT(total, 20.0);
        double sections = 0.0;
        for (int s = 2; s <= 5; ++s)
            sections += std::stod(match[s].str());
        // The five figures are each rounded to one decimal, so the sum may pass the total
        // slightly.
        EXPECT_LE(sections, total + 0.5) << event;
    }
    EXPECT_GE(slow, 1);
    // Tracing ends before the teardown, and the panel goes before the client it refers to.
    qvtrace::on = false;
    panel.reset();
    client.reset();
    properties.closeFiles();
}
