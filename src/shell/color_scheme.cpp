#include "shell/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace quenfall::shell {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

// The portal's values for color-scheme.
enum : guint32 { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

struct Follower {
    GtkSettings* settings = nullptr;
    // GTK's own choice before the portal spoke, for when it has no preference.
    gboolean gtk_prefers_dark = FALSE;
    GDBusConnection* bus = nullptr;
};

void apply(Follower& follower, guint32 scheme) {
    gboolean dark = scheme == prefer_dark    ? TRUE
                    : scheme == prefer_light ? FALSE
                                             : follower.gtk_prefers_dark;
    g_object_set(follower.settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// Applies a color-scheme value, unwrapping the variants around it ("Read" wraps
// it once more than "ReadOne"); anything but a number is ignored.
void apply_value(Follower& follower, GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        apply(follower, g_variant_get_uint32(inner));
    g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::strcmp(space, appearance) == 0 && std::strcmp(key, color_scheme_key) == 0)
        apply_value(*static_cast<Follower*>(data), value);
    g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data);

void read_setting(Follower& follower, const char* method) {
    g_dbus_connection_call(follower.bus, portal_name, portal_path, settings_interface, method,
                           g_variant_new("(ss)", appearance, color_scheme_key),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read,
                           &follower);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto& follower = *static_cast<Follower*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Portals before version 2 have only the older Read.
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
            read_setting(follower, "Read");
        g_error_free(error);
        return;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    apply_value(follower, value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto& follower = *static_cast<Follower*>(data);
    GError* error = nullptr;
    follower.bus = g_bus_get_finish(result, &error);
    // No session bus: GTK's settings stand.
    if (!follower.bus) {
        g_error_free(error);
        return;
    }
    // Subscribed before the first read, so no change falls between the two.
    g_dbus_connection_signal_subscribe(
        follower.bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, &follower, nullptr);
    read_setting(follower, "ReadOne");
}

}  // namespace

void follow_desktop_color_scheme() {
    static Follower follower;
    if (follower.settings) return;
    follower.settings = gtk_settings_get_default();
    if (!follower.settings) return;
    g_object_get(follower.settings, "gtk-application-prefer-dark-theme", &follower.gtk_prefers_dark,
                 nullptr);
    // Asynchronous, so a slow or absent portal never delays the first window; an
    // answer that comes after the page has loaded reaches it as a media change.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, &follower);
}

}  // namespace quenfall::shell
