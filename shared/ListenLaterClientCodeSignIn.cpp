/*
 * Signs in with a code the user pastes, which is itself the bearer token that gets stored.
 * signInWithCode moves the client from idle to signingIn and leaves the network check to a pool
 * job. verifyCode asks the service, and finishCodeSignIn, posted back with the verdict, returns to
 * idle and saves an accepted code.
 */
#include "ListenLaterClient.h"

#include "ClientCommon.h"

namespace quorvel
{

using namespace clientdetail;

//==============================================================================
// Code sign-in

void ListenLaterClient::signInWithCode(const juce::String& pastedCode)
{
    changed();
    const auto code = pastedCode.trim();

    if (state != idle)
        return;

    if (code.isEmpty())
    {
        statusText = "Paste the code from your account first.";
        return;
    }

    state = signingIn;
    statusText.clear();
    linkUrl.clear();

    pool.addJob(
        [this, shared = shared, back = lifetime.poster(), code]
        {
            const bool accepted = verifyCode(shared.get(), code);

            back.post([this, code, accepted] { finishCodeSignIn(code, accepted); });
        });
}

bool ListenLaterClient::verifyCode(const juce::String& code)
{
    return verifyCode(nullptr, code);
}

bool ListenLaterClient::verifyCode(Shared* sharedParts, const juce::String& code)
{
    if (!isUsableToken(code))
        return false;

    int status = 0;
    sendRequest(sharedParts, "GET", apiBase + "/api/ping", {bearerHeader(code)}, std::nullopt, status);
    // Anything but a 200 refuses the code, so a server error reads the same as a wrong code.
    return status == 200;
}

void ListenLaterClient::finishCodeSignIn(const juce::String& code, bool accepted)
{
    changed();
    state = idle;

    if (!accepted)
    {
        statusText = "That code didn't work. Copy a fresh one from your account.";
        return;
    }

    writeSettings([&code](juce::PropertiesFile& settings) { settings.setValue(SharedSettings::tokenKey, code); });
    statusText = "Signed in.";
}

} // namespace quorvel
