#pragma once

#include <juce_core/juce_core.h>

namespace tavlotest
{

/** The service stand-in (tools/standin.py) for one test: started on 127.0.0.1 and the fixed port the
    client's endpoints were built with, told how to answer, asked what it received, stopped at the end.

    Suites that use it run in a network namespace of their own, so the port is theirs. Answers are chosen
    per route: "ping", "studio-link", "upload", "links", "auth", "studio", "meta". Each recorded request is a
    juce::var object with "seq", "method", "path", "query", "headers" (names in lower case), "route", and
    either "body" (text) or, for multipart uploads, "fields" (array of {"name", "filename", "contentType",
    "disposition" (the part's Content-Disposition header as sent), "value"} or, for a file part, {"size", "sha256"}),
   plus "answered" (the status sent, absent when none was), "aborted" (when the client hung up first) and, for a body
   sent at a rate, "bodyBytesSent".
*/
class StandIn
{
public:
    /** How the stand-in answers the next requests of a route. */
    struct Answer
    {
        int status = 0; // 0: the stand-in's own answer (after any delay)
        juce::String body;
        juce::String contentType = "application/json";
        int delayMs = 0;             // wait this long after reading the request before answering
        bool drop = false;           // close the connection without answering
        int readBytesPerSecond = 0;  // read the request body at this rate (a slow service)
        int writeBytesPerSecond = 0; // send the answer's body at this rate (status 200 unless given)
        bool endless = false;        // after the body, filler bytes for as long as the peer reads
        juce::String location;       // a Location header on the answer (with a status given)
        int times = -1;              // how many requests this holds for; -1 until reset

        static Answer withStatus(int status, const juce::String& body = {});
        static Answer dropped();
        static Answer slow(int delayMs);
        static Answer slowReading(int bytesPerSecond);
        static Answer trickling(int bytesPerSecond, const juce::String& body);
        static Answer endlessBody();
        static Answer redirect(int status, const juce::String& location); // the next request only
    };

    /** Starts the stand-in and waits until it answers; a failure to start is reported as a test failure. */
    StandIn();
    ~StandIn();

    static int port();
    static juce::String baseUrl(); // "http://127.0.0.1:<port>"

    bool isRunning() const;
    void stop(); // the service goes away (to test fallbacks)
    bool start();

    void answer(const juce::String& route, const Answer& answer);
    void setAuthToken(const juce::String& token); // the token its sign-in page hands back
    void setIdentity(const juce::var& identity);  // the body of a 200 answer to "/api/ping"
    void reset();                                 // answers, records and configuration

    juce::Array<juce::var> requests() const;
    juce::Array<juce::var> requestsOn(const juce::String& route) const;

    /** Waits (pumping nothing) until `count` requests were recorded on the route or the time is up. */
    bool waitForRequests(const juce::String& route, int count, int timeoutMs = 5000) const;

    /** Helpers for recorded requests. */
    static juce::String header(const juce::var& request, const juce::String& lowerCaseName);
    static juce::var field(const juce::var& request, const juce::String& name);

private:
    juce::var control(const juce::String& what, const juce::var& body) const;

    juce::ChildProcess process;
    juce::File dataDir;
    juce::String instance; // names this stand-in, so the port's owner can be told apart

    JUCE_DECLARE_NON_COPYABLE(StandIn)
};

} // namespace tavlotest
