#include "StandIn.h"

#include <gtest/gtest.h>

namespace tavlotest
{

// A status other than 0 makes answer() send the body and content type too, even when the body is
// empty.
StandIn::Answer StandIn::Answer::withStatus(int status, const juce::String& body)
{
    Answer a;
    a.status = status;
    a.body = body;
    return a;
}

StandIn::Answer StandIn::Answer::dropped()
{
    Answer a;
    a.drop = true;
    return a;
}

StandIn::Answer StandIn::Answer::slow(int delayMs)
{
    Answer a;
    a.delayMs = delayMs;
    return a;
}

StandIn::Answer StandIn::Answer::slowReading(int bytesPerSecond)
{
    Answer a;
    a.readBytesPerSecond = bytesPerSecond;
    return a;
}

// Leaves status at 0, so answer() sends the body without a status or content type.
StandIn::Answer StandIn::Answer::trickling(int bytesPerSecond, const juce::String& body)
{
    Answer a;
    a.writeBytesPerSecond = bytesPerSecond;
    a.body = body;
    return a;
}

StandIn::Answer StandIn::Answer::endlessBody()
{
    Answer a;
    a.endless = true;
    return a;
}

StandIn::Answer StandIn::Answer::redirect(int status, const juce::String& location)
{
    auto a = withStatus(status, "{}");
    a.location = location;
    a.times = 1; // the target, when it is the stand-in again, answers as it would
    return a;
}

// A failed start is recorded without throwing, so the object is still built and the test body goes
// on.
StandIn::StandIn() : dataDir(juce::File::createTempFile("standin"))
{
    if (!start())
        ADD_FAILURE() << "the service stand-in did not start on port " << port();
}

// The process is stopped first, so that it is not using the folder while the folder is deleted.
StandIn::~StandIn()
{
    stop();
    dataDir.deleteRecursively();
}

int StandIn::port()
{
    return TAVLO_STANDIN_PORT;
}

juce::String StandIn::baseUrl()
{
    return "http://127.0.0.1:" + juce::String(port());
}

bool StandIn::start()
{
    if (isRunning())
        return true;

    dataDir.createDirectory();
    // A new name for each start, so an answer from an earlier process on the same port cannot pass
    // for this one. The data folder, in contrast, stays the same across stop() and start().
    instance = juce::Uuid().toString();
    const juce::StringArray args{TAVLO_PYTHON,
                                 juce::String(TAVLO_SOURCE_DIR) + "/tools/standin.py",
                                 "--host",
                                 "127.0.0.1",
                                 "--port",
                                 juce::String(port()),
                                 "--data-dir",
                                 dataDir.getFullPathName(),
                                 "--exit-with-parent",
                                 "--instance",
                                 instance};

    // The port is fixed, and another test run may hold it for a while: wait for it, and make sure the
    // stand-in that answers is this one.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 120000u;

    while (juce::Time::getMillisecondCounter() < giveUpAt)
    {
        if (control("instance", {}).isObject())
        {
            juce::Thread::sleep(100);
            continue;
        }

        // The flags of 0 ask for neither output stream, so there is no pipe that someone would
        // have to drain. If the process cannot be launched at all, waiting would not help and the
        // start fails at once.
        if (!process.start(args, 0))
            return false;

        // Up to 200 tries with 50 ms between them, about 10 s plus the time of the requests. The
        // loop ends early when the process exits.
        for (int attempt = 0; attempt < 200 && process.isRunning(); ++attempt)
        {
            // While nothing answers, control() gives a void value and this text is empty, which
            // means "try again" and not "someone else".
            const auto owner = control("instance", {})["instance"].toString();

            if (owner == instance)
                return true;

            // Another instance took the port between the check above and our launch; go back to
            // waiting for it.
            if (owner.isNotEmpty())
                break;

            juce::Thread::sleep(50);
        }

        // The same process object is started again in the next round, so the child of this round
        // has to be gone first.
        process.kill();
        process.waitForProcessToFinish(2000);
    }

    ADD_FAILURE() << "port " << port() << " stays served by another process";
    return false;
}

bool StandIn::isRunning() const
{
    return const_cast<juce::ChildProcess&>(process).isRunning();
}

// Does nothing when the process is not running. The closing wait ends as soon as the answer no
// longer carries our instance name, whether the port is silent or has a new owner, and after 100
// pauses of 20 ms at the latest. The data folder is kept for a later start().
void StandIn::stop()
{
    if (!isRunning())
        return;

    process.kill();
    process.waitForProcessToFinish(5000);

    // The port is free again once nothing answers on it.
    for (int attempt = 0; attempt < 100 && control("instance", {})["instance"].toString() == instance; ++attempt)
        juce::Thread::sleep(20);
}

// A void body makes a GET and any other value a POST of its JSON. No connection, a status other
// than 200 and unreadable JSON all give a void value.
juce::var StandIn::control(const juce::String& what, const juce::var& body) const
{
    const bool post = !body.isVoid();
    auto url = juce::URL(baseUrl() + "/_standin/" + what);

    if (post)
        url = url.withPOSTData(juce::JSON::toString(body, true));

    int status = 0;
    const auto options = juce::URL::InputStreamOptions(post ? juce::URL::ParameterHandling::inPostData
                                                            : juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs(2000)
                             .withExtraHeaders(post ? "Content-Type: application/json" : "")
                             .withStatusCode(&status);
    auto stream = url.createInputStream(options);

    if (stream == nullptr || status != 200)
        return {};

    return juce::JSON::parse(stream->readEntireStreamAsString());
}

void StandIn::answer(const juce::String& route, const Answer& a)
{
    // The raw pointer is reference counted and passes to the juce::var made for the call below,
    // which frees it.
    auto* object = new juce::DynamicObject();
    object->setProperty("route", route);

    if (a.status != 0)
    {
        object->setProperty("status", a.status);
        object->setProperty("body", a.body);
        object->setProperty("contentType", a.contentType);
    }
    else if (a.body.isNotEmpty())
    {
        object->setProperty("body", a.body);
    }

    object->setProperty("delayMs", a.delayMs);
    object->setProperty("drop", a.drop);
    object->setProperty("readBytesPerSecond", a.readBytesPerSecond);
    object->setProperty("writeBytesPerSecond", a.writeBytesPerSecond);
    object->setProperty("endless", a.endless);
    object->setProperty("times", a.times);
    if (a.location.isNotEmpty())
        object->setProperty("location", a.location);
    EXPECT_TRUE(control("answer", juce::var(object)).isObject()) << "stand-in refused an answer";
}

void StandIn::setAuthToken(const juce::String& token)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("authToken", token);
    control("config", juce::var(object));
}

void StandIn::setIdentity(const juce::var& identity)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("identity", identity);
    control("config", juce::var(object));
}

void StandIn::reset()
{
    // The empty object matters: a void body would turn this into a GET.
    control("reset", juce::var(new juce::DynamicObject()));
}

// A failed call looks the same as no requests: both give an empty array.
juce::Array<juce::var> StandIn::requests() const
{
    juce::Array<juce::var> all;

    const auto recorded = control("requests", {});

    if (auto* list = recorded.getArray())
        all.addArray(*list);

    return all;
}

juce::Array<juce::var> StandIn::requestsOn(const juce::String& route) const
{
    juce::Array<juce::var> matching;

    for (auto& r : requests())
        if (r["route"].toString() == route)
            matching.add(r);

    return matching;
}

// Counts before looking at the time, so requests already recorded succeed even with a timeout of
// 0. More requests than asked for also count as success. Each round fetches the whole record
// again, and a slow fetch can carry the wait past the timeout.
bool StandIn::waitForRequests(const juce::String& route, int count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (requestsOn(route).size() < count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep(20);
    }

    return true;
}

// The name must be given in lower case, as recorded; a header that was not sent gives an empty
// text.
juce::String StandIn::header(const juce::var& request, const juce::String& lowerCaseName)
{
    return request["headers"][juce::Identifier(lowerCaseName)].toString();
}

// Gives the first field when several share the name, and a void value when none matches or the
// request has no fields.
juce::var StandIn::field(const juce::var& request, const juce::String& name)
{
    if (auto* fields = request["fields"].getArray())
        for (auto& f : *fields)
            if (f["name"].toString() == name)
                return f;

    return {};
}

} // namespace tavlotest
