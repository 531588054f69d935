/*
 * Puts a tray item on the session bus by exporting two objects, the item and its menu, and
 * answering the desktop's calls on them. On the worker thread each step starts the next: connect
 * exports the objects and asks for the bus name, owning the name starts the watch for the watcher,
 * the watcher's appearance sends the registration, and the reply decides what is reported as
 * shown. Calls from the host are unpacked into plain values and carried to the hooks in closures.
 * On destruction a quit source ends the loop, and the worker takes down its own bus state before
 * it is joined.
 */
#include "StatusNotifier.h"

#include <LifetimeToken.h>
#include <juce_events/juce_events.h>

#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

// Threads: the constructor starts one thread that runs a GLib main context of its own; the bus connection,
// the exported objects and the watch of the watcher's name live on it. Method calls from the host arrive
// there and are posted to the message thread through the item's lifetime token, so none runs once the item
// has been destroyed (the destructor joins the thread first). Nothing else crosses between the threads:
// the icon, tooltip and menu are fixed at construction.
namespace
{
// Registration passes only a bus name, so the host looks for the item at this conventional path.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
// When the watcher does not answer in this time, the call ends with an error and the item is
// reported as not shown.
constexpr int registerTimeoutMs = 5000;
// The menu is fixed at construction, so each layout reply carries the same revision and
// LayoutUpdated is never emitted.
constexpr guint32 menuRevision = 1;

// The order of the two interfaces matters: connect takes the first for the item and the second for
// the menu. GDBus checks incoming arguments against these signatures before it calls a handler,
// which is why the handlers unpack them without checking types.
constexpr const char* interfaceXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// The item's pixels as the protocol carries them: 32-bit ARGB, not premultiplied, in network byte order.
std::vector<guint8> argbBytesOf(const juce::Image& image)
{
    std::vector<guint8> bytes;
    bytes.reserve((size_t)(image.getWidth() * image.getHeight() * 4));
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Writing the four bytes one by one, alpha first, gives network order on any
            // processor. An opaque red pixel becomes 255, 255, 0, 0.
            bytes.insert(bytes.end(), {pixel.getAlpha(), pixel.getRed(), pixel.getGreen(), pixel.getBlue()});
        }
    return bytes;
}

// The session bus's address from the environment or the per-user socket; empty when there is none. GIO's
// own lookup would start a bus of its own (X11 autolaunch) when neither exists.
juce::String sessionBusAddress()
{
    // A variable that is set but empty counts as unset, here and below.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    {
        const auto socket = juce::String(runtime) + "/bus";
        struct stat info
        {
        };
        // The path must exist and be a socket. With a runtime directory of /run/user/1000 the
        // result is unix:path=/run/user/1000/bus.
        if (::stat(socket.toRawUTF8(), &info) == 0 && S_ISSOCK(info.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}
} // namespace

// GLib gets a plain pointer to this object as callback data, so the object must outlive the
// worker's loop; the join in the destructor ensures that. The bus fields belong to the worker
// alone, while the const fields can be read from both threads without a lock.
struct QuorvelStatusNotifier::Impl
{
    Impl(const juce::Image& icon, const juce::String& tooltipText, const juce::StringArray& items,
         QuorvelStatusNotifierHooks hooksToCall)
        : iconWidth(icon.getWidth()), iconHeight(icon.getHeight()), iconBytes(argbBytesOf(icon)), tooltip(tooltipText),
          menuItems(items), hooks(std::move(hooksToCall)),
          serviceName("org.kde.StatusNotifierItem-" + juce::String(::getpid()) + "-1"), context(g_main_context_new()),
          loop(g_main_loop_new(context, FALSE)), cancellable(g_cancellable_new())
    {
        // Started in the body, once all members are initialised, because run reads them at once.
        worker = std::thread([this] { run(); });
    }

    ~Impl()
    {
        // Cancelling comes first: the worker may still be blocked in the synchronous connect,
        // where it could not dispatch the quit source. It also ends a registration that is waiting
        // for its reply.
        g_cancellable_cancel(cancellable);
        // A source of the thread's own context, never run here: a quit before the loop runs would be lost.
        auto* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer data) -> gboolean
            {
                // When connect failed, the loop never runs; this source is then dispatched by the
                // drain in disconnect or dropped with the context, and the quit has no effect.
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        // Attaching is allowed from another thread and wakes the context. The context keeps its
        // own reference to the source, so the local one can go.
        g_source_attach(quit, context);
        g_source_unref(quit);
        // The worker uses the context, the loop and the cancellable until run returns, so they are
        // released only after the join.
        worker.join();
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void run()
    {
        // GDBus delivers calls, replies and name changes to the context that is the thread's
        // default when they are set up. Without this push they would go to the global default
        // context, which this thread does not run.
        g_main_context_push_thread_default(context);
        // A successful connect reports nothing itself; the first report then comes from one of the
        // name or registration callbacks.
        if (connect())
            g_main_loop_run(loop);
        else
            reportShown(false);
        // Needed after a failed connect too, which can stop with the connection open and one
        // object exported.
        disconnect();
        g_main_context_pop_thread_default(context);
    }

    // Blocks until the bus has accepted or refused the connection. A false return leaves whatever
    // was acquired in the fields, for disconnect to release.
    bool connect()
    {
        const auto address = sessionBusAddress();
        if (address.isEmpty())
            return false;
        // A connection of its own, not GIO's shared one. The message bus flag makes GIO say hello
        // to the bus, which is required before a name can be owned.
        connection = g_dbus_connection_new_for_address_sync(
            address.toRawUTF8(),
            (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, nullptr);
        if (connection == nullptr)
            return false;
        // Losing the bus must not end the whole process.
        g_dbus_connection_set_exit_on_close(connection, FALSE);

        nodeInfo = g_dbus_node_info_new_for_xml(interfaceXml, nullptr);
        // The null entry is the property setter: every declared property is read-only.
        static const GDBusInterfaceVTable itemTable{&Impl::itemCall, &Impl::itemProperty, nullptr, {}};
        static const GDBusInterfaceVTable menuTable{&Impl::menuCall, &Impl::menuProperty, nullptr, {}};
        // Both objects are exported before the name is requested, so a host that learns the name
        // finds them ready.
        itemObject = g_dbus_connection_register_object(connection, itemPath, nodeInfo->interfaces[0], &itemTable, this,
                                                       nullptr, nullptr);
        menuObject = g_dbus_connection_register_object(connection, menuPath, nodeInfo->interfaces[1], &menuTable, this,
                                                       nullptr, nullptr);
        // An id of 0 means the export failed. The other object may still be exported, and
        // disconnect tests each id separately.
        if (itemObject == 0 || menuObject == 0)
            return false;

        // Returns before the bus has answered; one of the two callbacks follows once the loop
        // runs. If the name is already taken, the flag leads to nameLost instead of a place in the
        // queue.
        ownerId = g_bus_own_name_on_connection(connection, serviceName.toRawUTF8(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                               &Impl::nameAcquired, &Impl::nameLost, this, nullptr);
        return true;
    }

    // Undoes connect and nameAcquired on the worker thread, while its context is still the
    // thread's default. Each step tests its field, so it works from any point at which connect
    // gave up.
    void disconnect()
    {
        if (watchId != 0)
            g_bus_unwatch_name(watchId);
        if (ownerId != 0)
            g_bus_unown_name(ownerId);
        if (connection != nullptr)
        {
            if (itemObject != 0)
                g_dbus_connection_unregister_object(connection, itemObject);
            if (menuObject != 0)
                g_dbus_connection_unregister_object(connection, menuObject);
            // Writes out messages that are still queued, such as replies to the host, before the
            // reference is dropped.
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (nodeInfo != nullptr)
            g_dbus_node_info_unref(nodeInfo);
        // Sources that the unwatch and unown left behind run their destroy functions here.
        while (g_main_context_iteration(context, FALSE))
            ;
    }

    // Starts the watch only once the name is owned, since the registration hands that name to the
    // watcher. GDBus first reports the present state, so with no watcher running watcherVanished
    // is called and gives the initial false.
    static void nameAcquired(GDBusConnection* bus, const gchar*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // The name can be acquired again later; a second watch would overwrite the id of the
        // first, which could then not be removed.
        if (self->watchId == 0)
            self->watchId =
                g_bus_watch_name_on_connection(bus, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::watcherAppeared,
                                               &Impl::watcherVanished, self, nullptr);
    }

    // Called when the name was refused, was taken away, or the connection closed. In the last case
    // the bus argument is null, so only data is used.
    static void nameLost(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<Impl*>(data)->reportShown(false);
    }

    // Runs for each new owner of the watcher's name, which is how a restarted watcher gets the
    // item again. The call is asynchronous, so the loop can answer the host's property reads while
    // the registration is pending.
    static void watcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // The watcher's interface has the same name as its bus name, hence the constant twice.
        g_dbus_connection_call(bus, watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->serviceName.toRawUTF8()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               registerTimeoutMs, self->cancellable, &Impl::registered, self);
    }

    static void watcherVanished(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<Impl*>(data)->reportShown(false);
    }

    static void registered(GObject* bus, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // Cancellation comes only from the destructor, when there is no state left to report.
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        {
            g_error_free(error);
            return;
        }
        // Success is an empty but non-null reply. A timeout or an error from the watcher gives
        // null and is reported as not shown.
        static_cast<Impl*>(data)->reportShown(reply != nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
        if (error != nullptr)
            g_error_free(error);
    }

    // Passes on two of the four declared methods; SecondaryActivate and Scroll get an empty reply
    // and do nothing.
    static void itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        gint32 x = 0, y = 0;
        if (g_str_equal(method, "Activate") || g_str_equal(method, "ContextMenu"))
        {
            g_variant_get(parameters, "(ii)", &x, &y);
            const bool primary = g_str_equal(method, "Activate");
            // The closure holds copies of the point and the flag, because the method name and
            // parameters belong to the call and may be gone when it runs.
            self->post(
                [primary, point = juce::Point<int>(x, y)](const QuorvelStatusNotifierHooks& target)
                {
                    auto& hook = primary ? target.onActivate : target.onContextMenu;
                    if (hook)
                        hook(point);
                });
        }
        // Answers at once, without waiting for the hook, so a busy message thread does not hold up
        // the host.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Returns a new floating value for each read, which GDBus takes over. The type must match the
    // one declared in the XML.
    static GVariant* itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        const auto is = [name](const char* candidate) { return g_str_equal(name, candidate); };
        if (is("Category"))
            return g_variant_new_string("ApplicationStatus");
        if (is("Id"))
            return g_variant_new_string("tavlo-uploader");
        if (is("Title"))
            return g_variant_new_string("Tavlo Uploader");
        if (is("Status"))
            return g_variant_new_string("Active");
        if (is("WindowId"))
            return g_variant_new_int32(0);
        if (is("IconPixmap"))
            return self->iconPixmaps();
        if (is("OverlayIconPixmap") || is("AttentionIconPixmap"))
            return noPixmaps();
        // The fields are icon name, icon pixmaps, title and text; the tooltip goes into the title.
        if (is("ToolTip"))
            return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), self->tooltip.toRawUTF8(), "");
        // False tells the host to send Activate on a primary click instead of opening the menu.
        if (is("ItemIsMenu"))
            return g_variant_new_boolean(FALSE);
        if (is("Menu"))
            return g_variant_new_object_path(menuPath);
        // Reached by IconThemePath, IconName, OverlayIconName and AttentionIconName, all declared
        // as strings. A new property of another type needs a branch of its own above.
        return g_variant_new_string("");
    }

    // An array without elements has nothing to infer its type from, so the type is named.
    static GVariant* noPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

    // Offers the icon in a single size. The pixels are copied into the value, and each outer value
    // takes over the floating reference of the one inside it.
    GVariant* iconPixmaps() const
    {
        auto* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, iconBytes.data(), iconBytes.size(), 1);
        auto* pixmap = g_variant_new("(ii@ay)", iconWidth, iconHeight, pixels);
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
    }

    // With three items, ids 1 to 3 pass. Id 0 is the menu's root, not an entry, and callers handle
    // it separately.
    bool isMenuEntry(int id) const { return id >= 1 && id <= menuItems.size(); }
    // Expects an id that isMenuEntry accepts: id 1 reads index 0, and the root has no text.
    bool isSeparator(int id) const { return menuItems[id - 1] == "-"; }

    // Takes 0 or a valid entry id; callers check this first. For the items Open, - and Quit, id 0
    // gives the submenu marker, id 2 the separator type, and id 3 the label Quit, enabled and
    // visible. The result is floating: a caller must put it into another value or sink and release
    // it.
    GVariant* entryProperties(int id) const
    {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        if (id == 0)
            g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        else if (isSeparator(id))
            g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
        else
        {
            g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(menuItems[id - 1].toRawUTF8()));
            g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&properties);
    }

    // Builds one node as id, properties and children. Only the root has children, so the recursion
    // ends after one level.
    GVariant* layoutOf(int id, bool withChildren) const
    {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && withChildren)
            for (int entry = 1; entry <= menuItems.size(); ++entry)
                g_variant_builder_add(&children, "v", layoutOf(entry, false));
        // The av in the format takes the builder itself and ends it, so there is no separate end
        // call.
        return g_variant_new("(i@a{sv}av)", id, entryProperties(id), &children);
    }

    // Each branch must answer the invocation exactly once, as answering consumes it; the helpers
    // that receive it take over that duty.
    static void menuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        const auto is = [method](const char* candidate) { return g_str_equal(method, candidate); };
        if (is("GetLayout"))
            return self->getLayout(parameters, invocation);
        if (is("GetGroupProperties"))
            return self->getGroupProperties(parameters, invocation);
        if (is("GetProperty"))
            return self->getProperty(parameters, invocation);
        if (is("Event"))
        {
            gint32 id = 0;
            const gchar* eventId = nullptr;
            // The event name is borrowed from the parameters and valid only during this call;
            // menuEvent compares it at once and does not keep it. The null pointers skip the data
            // and the timestamp.
            g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
            // The result is ignored: an unknown id in a single Event gets the same empty reply as
            // a known one.
            self->menuEvent(id, eventId);
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        if (is("EventGroup"))
            return self->eventGroup(parameters, invocation);
        // The menu does not change, so the host never needs to fetch the layout again before
        // showing it.
        if (is("AboutToShow"))
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        if (is("AboutToShowGroup"))
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", noIds(), noIds()));
        // All methods declared in the XML are handled above. This answers one that is declared
        // later without a branch, where the caller would otherwise wait for its timeout.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    static GVariant* noIds() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

    // Depth 0 asks for the node alone; any other value, -1 for unlimited included, gives the same
    // single level of children. The requested property names are skipped and all properties are
    // sent.
    void getLayout(GVariant* parameters, GDBusMethodInvocation* invocation) const
    {
        gint32 parent = 0, depth = 0;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        if (parent != 0 && !isMenuEntry(parent))
            return g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.NoSuchItem",
                                                              "no such menu entry");
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", menuRevision, layoutOf(parent, depth != 0)));
    }

    // Unknown ids are left out of the reply without an error. An empty id list asks for
    // everything, so a menu of three entries then yields four results, the root included.
    void getGroupProperties(GVariant* parameters, GDBusMethodInvocation* invocation) const
    {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai@as)", &ids, nullptr);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        bool any = false;
        while (g_variant_iter_next(ids, "i", &id))
        {
            // Records that ids were sent, not that they matched: a request for the unknown id 9
            // alone gets an empty list, not the whole menu.
            any = true;
            if (id == 0 || isMenuEntry(id))
                g_variant_builder_add(&result, "(i@a{sv})", id, entryProperties(id));
        }
        // The iterator was allocated by g_variant_get and belongs to this function.
        g_variant_iter_free(ids);
        if (!any)
            for (id = 0; id <= menuItems.size(); ++id)
                g_variant_builder_add(&result, "(i@a{sv})", id, entryProperties(id));
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
    }

    void getProperty(GVariant* parameters, GDBusMethodInvocation* invocation) const
    {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        GVariant* value = nullptr;
        if (id == 0 || isMenuEntry(id))
        {
            auto* properties = entryProperties(id);
            // The lookup returns a reference of its own, so the value stays valid when the
            // dictionary is released on the next line.
            value = g_variant_lookup_value(properties, name, nullptr);
            // The dictionary is still floating and no container takes it; sinking it first makes
            // the unref free it.
            g_variant_unref(g_variant_ref_sink(properties));
        }
        // Covers an unknown id as well as a property the entry lacks, such as the label of a
        // separator.
        if (value == nullptr)
            return g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.NoSuchProperty",
                                                              "no such property");
        // The value is not floating, so the reply adds its own reference and ours must be dropped
        // afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    }

    // Returns whether the event named an entry.
    bool menuEvent(int id, const char* eventId) const
    {
        if (!isMenuEntry(id))
            return false;
        // Other events, such as opened or hovered, and clicks on separators are accepted without
        // calling a hook.
        if (g_str_equal(eventId, "clicked") && !isSeparator(id))
            post(
                [id](const QuorvelStatusNotifierHooks& target)
                {
                    if (target.onMenuItem)
                        target.onMenuItem(id);
                });
        return true;
    }

    // Handles the events in the order sent and returns the ids that name no entry. With three
    // entries, clicks on 3 and 9 post entry 3 and return 9.
    void eventGroup(GVariant* parameters, GDBusMethodInvocation* invocation) const
    {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* eventId = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &eventId, nullptr, nullptr))
            if (!menuEvent(id, eventId))
                g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }

    // Needs nothing from the object. The last line serves IconThemePath, the one remaining
    // property, which is declared as a string array.
    static GVariant* menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer)
    {
        if (g_str_equal(name, "Version"))
            return g_variant_new_uint32(3);
        if (g_str_equal(name, "TextDirection"))
            return g_variant_new_string("ltr");
        if (g_str_equal(name, "Status"))
            return g_variant_new_string("normal");
        return g_variant_new_strv(nullptr, 0);
    }

    // Does not compare with the previous report, so the hook can get the same value twice in a
    // row, for example when the watcher vanishes and the name is then lost.
    void reportShown(bool shown)
    {
        post(
            [shown](const QuorvelStatusNotifierHooks& target)
            {
                if (target.onShownChanged)
                    target.onShownChanged(shown);
            });
    }

    // Called on the worker thread; the closure reads hooks only when it runs on the message
    // thread. Whatever a call needs must be captured by value.
    void post(std::function<void(const QuorvelStatusNotifierHooks&)> call) const
    {
        lifetime.post([this, call = std::move(call)] { call(hooks); });
    }

    const int iconWidth, iconHeight;
    const std::vector<guint8> iconBytes;
    const juce::String tooltip;
    const juce::StringArray menuItems;
    const QuorvelStatusNotifierHooks hooks;
    // Declared after hooks and so destroyed before them: what a posted call reads outlives the
    // token.
    quorvel::LifetimeToken lifetime;
    const juce::String serviceName;

    // Owned here. The context is declared before the loop because the loop's initialiser uses it.
    GMainContext* context;
    GMainLoop* loop;
    GCancellable* cancellable;
    // Null or 0 means not acquired, which is what disconnect tests.
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* nodeInfo = nullptr;
    guint itemObject = 0, menuObject = 0, ownerId = 0, watchId = 0;
    std::thread worker;
};

// Returns once the thread is started; whether the item is shown arrives later through
// onShownChanged.
QuorvelStatusNotifier::QuorvelStatusNotifier(const juce::Image& icon, const juce::String& tooltip,
                                             const juce::StringArray& menuItems, QuorvelStatusNotifierHooks hooks)
    : impl(std::make_unique<Impl>(icon, tooltip, menuItems, std::move(hooks)))
{
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
QuorvelStatusNotifier::~QuorvelStatusNotifier() = default;
