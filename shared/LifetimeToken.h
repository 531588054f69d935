#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace quorvel
{

/** The one way a result is handed back to an object that may be gone by the time it arrives.

    The object holds a token as a member. `post` hands a call to the message thread, where it runs only if the
    object still lives; `guard` wraps a callback for a dialog, a menu or a timer the same way. Both check on the
    message thread, which is also where the object is destroyed, so the check can never race the destructor:
    a call either runs before the object starts to go, or never. The calls hold only a shared flag, never the
    object, so they may capture `this` and use it freely.

    What a call captures is released whether or not it runs: capture what it hands over by owning value
    (a shared pointer), never as a raw pointer that only the call would adopt. */
class LifetimeToken
{
public:
    /** A copy of the token's `post` that may outlive the object: for a job or a thread the object does not wait
        for before it ends. */
    class Poster
    {
    public:
        /** Any thread, at any time. */
        void post(std::function<void()> call) const
        {
            juce::MessageManager::callAsync(
                [alive = alive, call = std::move(call)]
                {
                    if (alive->load())
                        call();
                });
        }

    private:
        friend class LifetimeToken;
        explicit Poster(std::shared_ptr<const std::atomic<bool>> flag) : alive(std::move(flag)) {}

        std::shared_ptr<const std::atomic<bool>> alive;
    };

    LifetimeToken() = default;

    /** On the message thread, with the object: nothing posted or guarded through this token runs afterwards. */
    ~LifetimeToken() { alive->store(false); }

    /** Hands `call` to the message thread, to run there while the object lives. Any thread, as long as the
        token itself exists: a thread the object joins before it ends may call it; anything else takes a
        `poster()` first. */
    void post(std::function<void()> call) const { poster().post(std::move(call)); }

    /** `callback` wrapped so that it runs only while the object lives; call the wrapper on the message thread
        only (a dialog's answer, a menu's choice, a timer's call). Takes the callback's arguments. */
    template <typename Callback> auto guard(Callback callback) const
    {
        return [alive = std::shared_ptr<const std::atomic<bool>>(alive),
                callback = std::move(callback)](auto&&... arguments)
        {
            if (alive->load())
                callback(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    /** For a job or thread that may still run after the object has gone. */
    Poster poster() const { return Poster(alive); }

private:
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    LifetimeToken(const LifetimeToken&) = delete;
    LifetimeToken& operator=(const LifetimeToken&) = delete;
};

} // namespace quorvel
