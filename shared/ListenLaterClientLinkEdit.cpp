/*
 * Changes the settings of the link made last and opens the studio in a browser. Both jobs first
 * trade the stored token for a studio link through fetchStudioLink: the edit takes a second token
 * out of that link and sends a PATCH with it, while the browser path opens the link itself. A 401
 * from that first step signs the user out in either case. Edits need an idle client and hold it in
 * saving until their result is posted back.
 */
#include "ListenLaterClient.h"

#include "BrowserLauncher.h"
#include "ClientCommon.h"

namespace quorvel
{

using namespace clientdetail;

//==============================================================================
// Link edits and studio links

juce::String ListenLaterClient::studioUrl() const
{
    return studioAddressFor(SharedSettings::loadedToken(properties));
}

juce::String ListenLaterClient::editUrl(const juce::String& linkId) const
{
    // Joined with '&', so the studio address must already carry a parameter.
    return studioUrl() + "&edit=" + escapeQueryValue(linkId);
}

void ListenLaterClient::applyLinkEdits(const juce::String& title, const juce::String& message, const juce::String& pin,
                                       bool setPin, int expiryDays, bool burn, bool allowDownload)
{
    const auto token = SharedSettings::loadedToken(properties);

    if (state != idle || linkToken.isEmpty() || token.isEmpty())
        return;

    changed();
    state = saving;

    // The text of an earlier failed edit would make a successful retry read as failed.
    statusText.clear();

    auto* edits = new juce::DynamicObject();
    edits->setProperty("title", title);
    edits->setProperty("message", message);

    // Without setPin the key is left out altogether; with it, an empty pin is still sent as an
    // empty value.
    if (setPin)
        edits->setProperty("pin", pin);

    // Burning wins over expiry: burn with expiryDays 7 sends just "burn", and 0 days without burn
    // sends neither key.
    if (burn)
        edits->setProperty("burn", true);
    else if (expiryDays > 0)
        edits->setProperty("expiryDays", expiryDays);

    edits->setProperty("allowDownload", allowDownload);
    const auto body = juce::JSON::toString(juce::var(edits), true);

    enum class Outcome
    {
        done,
        failed,
        expired
    };
    pool.addJob(
        [this, shared = shared, back = lifetime.poster(), token, linkId = linkToken, body]
        {
            int studioStatus = 0;
            const auto studioLink = fetchStudioLink(shared.get(), token, studioStatus);
            // The studio token is whatever follows "#t=", unescaped; a link without that marker
            // gives an empty token, no PATCH is sent and the outcome stays failed.
            const auto studioToken =
                studioLink.contains("#t=")
                    ? juce::URL::removeEscapeChars(studioLink.fromFirstOccurrenceOf("#t=", false, false))
                    : juce::String();
            auto outcome = Outcome::failed;

            if (studioStatus == 401)
            {
                outcome = Outcome::expired;
            }
            else if (studioToken.isNotEmpty())
            {
                int status = 0;
                sendRequest(shared.get(), "PATCH", apiBase + "/api/links/" + linkId,
                            {bearerHeader(studioToken), "Content-Type: application/json"}, body.toStdString(), status);
                outcome = status == 200 ? Outcome::done : Outcome::failed;
            }

            back.post(
                [this, outcome]
                {
                    changed();
                    state = idle;

                    if (outcome == Outcome::expired)
                    {
                        // The text is set after signOut, so it replaces whatever signOut leaves
                        // there.
                        signOut();
                        statusText = expiredText;
                    }
                    else if (outcome == Outcome::failed)
                    {
                        statusText = "link made - edits didn't stick. fix them in the studio.";
                    }
                });
        });
}

void ListenLaterClient::openStudioInBrowser(const juce::String& linkId)
{
    const auto token = SharedSettings::loadedToken(properties);

    if (token.isEmpty())
        return;

    // Built from the stored settings before the job starts, and opened when no studio link comes
    // back for a reason other than a 401.
    const auto fallback = linkId.isNotEmpty() ? editUrl(linkId) : studioUrl();
    pool.addJob(
        [this, shared = shared, back = lifetime.poster(), token, linkId, fallback]
        {
            int status = 0;
            const auto link = fetchStudioLink(shared.get(), token, status);
            auto address = fallback;

            if (link.isNotEmpty())
                address = linkId.isNotEmpty() ? link + "&edit=" + escapeQueryValue(linkId) : link;

            if (status == 401)
                back.post([this] { signOut(); });
            else
                juce::MessageManager::callAsync([address] { BrowserLauncher::open(address); });
        });
}

} // namespace quorvel
