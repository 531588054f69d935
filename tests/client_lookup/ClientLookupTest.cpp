#include "helpers/ClientFixture.h"
#include "helpers/ScopedEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using quorvel::ListenLaterClient;

namespace
{

/** The client of this suite was built with its service under a name that the test's name server never
    answers (tests/scripts/silent-dns.sh). */
class ClientLookupTest : public tavlotest::ClientFixture
{
protected:
    static long queriesSoFar()
    {
        std::ifstream in(std::getenv("TAVLO_SILENT_DNS_LOG"));
        return std::count_if(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>(),
                             [](const std::string& word) { return word == "query"; });
    }
};

} // namespace

TEST_F(ClientLookupTest, DestroyingTheClientDuringALookupThatNeverAnswersIsPrompt)
{
    if (std::getenv("TAVLO_SILENT_DNS_LOG") == nullptr)
        GTEST_SKIP() << "needs the silent name server of tests/scripts/silent-dns.sh";

    const tavlotest::ScopedEnvironment uploadAddress("QUORVEL_UPLOAD_URL", "http://upload.silent.test/api/upload");
    storeToken("tok");

    struct Case
    {
        const char* name;
        std::function<void(ListenLaterClient&)> start;
    };
    const std::vector<Case> cases{
        {"code sign-in", [](ListenLaterClient& c) { c.signInWithCode("pasted code"); }},
        {"identity", [](ListenLaterClient& c) { c.refreshIdentity(); }},
        {"upload",
         [this](ListenLaterClient& c) { c.uploadFile(makeFile("a.wav", 1000), "a", 7, "", "", false, false); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        client = std::make_unique<ListenLaterClient>(store);
        const auto queriesBefore = queriesSoFar();
        c.start(*client);
        ASSERT_TRUE(tavlotest::pumpUntil([&] { return queriesSoFar() > queriesBefore; }, 10000));

        const auto destroyFrom = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        // The system's resolver would hold the lookup for 10 s (two tries of 5 s): a generous bound far below.
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - destroyFrom, 3000.0) << "destroying waited for the lookup";
    }
}
