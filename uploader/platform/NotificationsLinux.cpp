#include "Notifications.h"

#include "SystemLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <libnotify/notify.h>

#include <map>
#include <mutex>
#include <thread>

// Notifications go to the desktop's notification server over D-Bus through libnotify. libnotify delivers
// actions through a GLib main loop, which runs on a thread of its own here; every libnotify call is handed
// to that thread, so the message thread never waits on D-Bus. A notification stays alive until the server
// closes it, and a second post with the same identifier replaces the first.
namespace
{
constexpr const char* bounceCategory = "verdane.bounce";
constexpr const char* copyAction = "verdane.copy";
constexpr const char* noteIdentifier = "tavlo.note.folder";

struct Posting
{
    juce::String identifier, title, body, link, token;
    bool withActions = false;
};

class NotificationThread
{
public:
    static NotificationThread& instance()
    {
        static NotificationThread thread;
        return thread;
    }

    void setOpenFunction(std::function<void(const juce::String&)> onOpen)
    {
        const std::lock_guard<std::mutex> guard(lock);
        openFn = std::move(onOpen);
    }

    // Shows the notification from the GLib thread, after the server check; nothing before start().
    void post(Posting posting)
    {
        if (loop == nullptr)
            return;
        queue(
            [](gpointer data) -> gboolean
            {
                instance().show(*static_cast<Posting*>(data));
                return G_SOURCE_REMOVE;
            },
            new Posting(std::move(posting)), [](gpointer data) { delete static_cast<Posting*>(data); });
    }

    void start()
    {
        if (loop != nullptr)
            return;
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        worker = std::thread(
            [this]
            {
                g_main_context_push_thread_default(context);
                checkServer();
                g_main_loop_run(loop);
                for (auto& shown : notifications)
                    g_object_unref(shown.second);
                notifications.clear();
                g_clear_object(&sessionBus);
                g_main_context_pop_thread_default(context);
            });
    }

    ~NotificationThread()
    {
        if (loop == nullptr)
            return;
        queue(
            [](gpointer data) -> gboolean
            {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        worker.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

private:
    // Runs work on the GLib thread's loop, also before the loop has started (g_main_context_invoke may call
    // it directly on the calling thread instead).
    void queue(GSourceFunc work, gpointer data, GDestroyNotify release)
    {
        auto* source = g_idle_source_new();
        g_source_set_callback(source, work, data, release);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    void checkServer()
    {
        // GLib ends the process with SIGTERM when its shared session-bus connection closes; a bus that goes
        // away only means no more notifications here. The reference keeps libnotify on this same connection.
        sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (sessionBus != nullptr)
            g_dbus_connection_set_exit_on_close(sessionBus, FALSE);
        char* name = nullptr;
        available = notify_init("Tavlo Uploader") && notify_get_server_info(&name, nullptr, nullptr, nullptr);
        g_free(name);
        if (!available)
            quorvelSystemLog("[verdane] notification centre is nil");
    }

    void show(const Posting& posting)
    {
        if (!available)
            return;
        auto*& notification = notifications[posting.identifier];
        if (notification == nullptr)
        {
            notification = notify_notification_new(posting.title.toRawUTF8(), posting.body.toRawUTF8(), nullptr);
            g_signal_connect(notification, "closed", G_CALLBACK(onClosed), nullptr);
        }
        else
        {
            notify_notification_update(notification, posting.title.toRawUTF8(), posting.body.toRawUTF8(), nullptr);
            notify_notification_clear_actions(notification);
            notify_notification_clear_hints(notification);
        }
        notify_notification_set_hint_string(notification, "x-tavlo-identifier", posting.identifier.toRawUTF8());
        if (posting.withActions)
        {
            notify_notification_set_category(notification, bounceCategory);
            addAction(notification, copyAction, "copy link", posting);
            addAction(notification, "default", "open", posting);
        }

        GError* error = nullptr;
        if (!notify_notification_show(notification, &error))
        {
            if (posting.withActions)
                quorvelSystemLog("[verdane] notification post FAILED: " +
                                 juce::String::fromUTF8(error != nullptr ? error->message : "unknown"));
            g_clear_error(&error);
            g_object_unref(notification);
            notifications.erase(posting.identifier);
            return;
        }
        if (posting.withActions)
            quorvelSystemLog("[verdane] notification posted for " + posting.identifier);
    }

    static void addAction(NotifyNotification* notification, const char* action, const char* label,
                          const Posting& posting)
    {
        notify_notification_add_action(notification, action, label, onAction, new Posting(posting),
                                       [](gpointer data) { delete static_cast<Posting*>(data); });
    }

    static void onAction(NotifyNotification*, char* action, gpointer data)
    {
        const auto& posting = *static_cast<const Posting*>(data);
        if (juce::String(action) == copyAction)
        {
            if (posting.link.isNotEmpty())
                juce::MessageManager::callAsync([link = posting.link]
                                                { juce::SystemClipboard::copyTextToClipboard(link); });
            return;
        }
        if (juce::String(action) == "default" && posting.token.isNotEmpty())
        {
            auto& self = instance();
            const std::lock_guard<std::mutex> guard(self.lock);
            if (self.openFn)
                self.openFn(posting.token);
        }
    }

    static void onClosed(NotifyNotification* notification, gpointer)
    {
        auto& shown = instance().notifications;
        for (auto it = shown.begin(); it != shown.end(); ++it)
        {
            if (it->second == notification)
            {
                shown.erase(it);
                g_object_unref(notification);
                return;
            }
        }
    }

    std::mutex lock;
    std::function<void(const juce::String&)> openFn;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread worker;
    GDBusConnection* sessionBus = nullptr;                     // GLib thread only
    bool available = false;                                    // GLib thread only
    std::map<juce::String, NotifyNotification*> notifications; // GLib thread only
};
} // namespace

void quorvelInitNotifications(std::function<void(const juce::String&)> onOpen)
{
    auto& thread = NotificationThread::instance();
    thread.setOpenFunction(std::move(onOpen));
    thread.start();
}

void quorvelNotifyUploaded(const juce::String& title, const juce::String& body, const juce::String& link,
                           const juce::String& linkId)
{
    NotificationThread::instance().post({"verdane.bounce." + linkId, title, body, link, linkId, true});
}

void quorvelNotifyNote(const juce::String& title, const juce::String& body)
{
    NotificationThread::instance().post({noteIdentifier, title, body, {}, {}, false});
}
