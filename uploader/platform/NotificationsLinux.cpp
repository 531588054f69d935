#include "Notifications.h"

#include "SystemLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Notifications go to the desktop's notification server (org.freedesktop.Notifications) over the session bus.
// Every call to the server is asynchronous and bounded in time, on a GLib main loop that runs on a thread of its
// own; the message thread only hands work to that loop. So a server that owns its name but never answers holds
// nothing up: its calls end after callTimeoutMs, and ending the loop cancels whatever is still waiting, so the
// program ends at once. A notification is remembered by the server's id until the server closes it, and a second
// post with the same identifier replaces the first.
namespace
{
constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* appName = "Tavlo Uploader";
constexpr int callTimeoutMs = 5000;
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

    // Shows the notification from the GLib thread once the server has answered; nothing before start().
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
        cancellable = g_cancellable_new();
        worker = std::thread(
            [this]
            {
                g_main_context_push_thread_default(context);
                g_bus_get(G_BUS_TYPE_SESSION, cancellable, onBus, nullptr);
                g_main_loop_run(loop);
                // Calls still waiting were cancelled: their callbacks run now, at once, and free what they hold.
                while (g_main_context_iteration(context, FALSE))
                {
                }
                if (bus != nullptr)
                    for (const auto subscription : subscriptions)
                        g_dbus_connection_signal_unsubscribe(bus, subscription);
                g_clear_object(&bus);
                g_main_context_pop_thread_default(context);
            });
    }

    ~NotificationThread()
    {
        if (loop == nullptr)
            return;
        g_cancellable_cancel(cancellable);
        queue(
            [](gpointer data) -> gboolean
            {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        worker.join();
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

private:
    enum class Server
    {
        asking,
        answered,
        missing
    };

    // Runs work on the GLib thread's loop, also before the loop has started.
    void queue(GSourceFunc work, gpointer data, GDestroyNotify release)
    {
        auto* source = g_idle_source_new();
        g_source_set_callback(source, work, data, release);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer)
    {
        auto& self = instance();
        self.bus = g_bus_get_finish(result, nullptr);
        if (self.bus == nullptr)
        {
            self.serverMissing();
            return;
        }
        // GLib ends the process with SIGTERM when its shared session-bus connection closes; a bus that goes
        // away only means no more notifications here.
        g_dbus_connection_set_exit_on_close(self.bus, FALSE);
        for (const char* signal : {"ActionInvoked", "NotificationClosed"})
            self.subscriptions.push_back(
                g_dbus_connection_signal_subscribe(self.bus, nullptr, serverName, signal, serverPath, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, onSignal, nullptr, nullptr));
        g_dbus_connection_call(self.bus, serverName, serverPath, serverName, "GetServerInformation", nullptr,
                               G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, self.cancellable,
                               onServerInformation, nullptr);
    }

    static void onServerInformation(GObject* source, GAsyncResult* result, gpointer)
    {
        auto& self = instance();
        auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply == nullptr)
        {
            self.serverMissing();
            return;
        }
        g_variant_unref(reply);
        self.server = Server::answered;
        self.sendNext();
    }

    void serverMissing()
    {
        server = Server::missing;
        waiting.clear();
        quorvelSystemLog("[verdane] notification centre is nil");
    }

    void show(const Posting& posting)
    {
        if (server == Server::missing)
            return;
        waiting.push_back(posting);
        sendNext();
    }

    // One post at a time: a post that replaces an earlier one needs the id the server gave the earlier one.
    void sendNext()
    {
        if (server != Server::answered || sending || waiting.empty())
            return;
        sending = true;
        const auto posting = waiting.front();
        waiting.erase(waiting.begin());
        send(posting);
    }

    void send(const Posting& posting)
    {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "x-tavlo-identifier",
                              g_variant_new_string(posting.identifier.toRawUTF8()));
        if (posting.withActions)
        {
            for (const char* word : {copyAction, "copy link", "default", "open"})
                g_variant_builder_add(&actions, "s", word);
            g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(bounceCategory));
        }
        const auto shownBefore = ids.find(posting.identifier);
        const guint32 replaces = shownBefore != ids.end() ? shownBefore->second : 0;
        g_dbus_connection_call(bus, serverName, serverPath, serverName, "Notify",
                               g_variant_new("(susssasa{sv}i)", appName, replaces, "", posting.title.toRawUTF8(),
                                             posting.body.toRawUTF8(), &actions, &hints, -1),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable, onNotified,
                               new Posting(posting));
    }

    static void onNotified(GObject* source, GAsyncResult* result, gpointer data)
    {
        const std::unique_ptr<Posting> posting(static_cast<Posting*>(data));
        auto& self = instance();
        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        self.noteAnswer(*posting, reply, juce::String::fromUTF8(error != nullptr ? error->message : "unknown"));
        g_clear_error(&error);
        self.sending = false;
        self.sendNext();
    }

    void noteAnswer(const Posting& posting, GVariant* reply, const juce::String& error)
    {
        if (reply == nullptr)
        {
            if (posting.withActions)
                quorvelSystemLog("[verdane] notification post FAILED: " + error);
            return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        forget(ids[posting.identifier]);
        ids[posting.identifier] = id;
        shown[id] = posting;
        if (posting.withActions)
            quorvelSystemLog("[verdane] notification posted for " + posting.identifier);
    }

    void forget(guint32 id)
    {
        const auto it = shown.find(id);
        if (it == shown.end())
            return;
        ids.erase(it->second.identifier);
        shown.erase(it);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer)
    {
        auto& self = instance();
        const juce::String name(signal);
        guint32 id = 0;
        if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
        {
            g_variant_get(parameters, "(uu)", &id, nullptr);
            self.forget(id);
            return;
        }
        if (name != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
            return;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto it = self.shown.find(id);
        if (it != self.shown.end())
            self.act(it->second, juce::String::fromUTF8(action));
    }

    void act(const Posting& posting, const juce::String& action)
    {
        if (action == copyAction)
        {
            if (posting.link.isNotEmpty())
                juce::MessageManager::callAsync([link = posting.link]
                                                { juce::SystemClipboard::copyTextToClipboard(link); });
            return;
        }
        if (action == "default" && posting.token.isNotEmpty())
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (openFn)
                openFn(posting.token);
        }
    }

    std::mutex lock;
    std::function<void(const juce::String&)> openFn;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancellable = nullptr;
    std::thread worker;

    // GLib thread only:
    GDBusConnection* bus = nullptr;
    std::vector<guint> subscriptions;
    Server server = Server::asking;
    bool sending = false;                // a Notify call waits for its answer
    std::vector<Posting> waiting;        // posts not yet sent, oldest first
    std::map<juce::String, guint32> ids; // identifier -> the server's id of what it shows
    std::map<guint32, Posting> shown;    // the server's id -> what was posted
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
