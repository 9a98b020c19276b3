// The tray icon and its menu, on the status-notifier indicator.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"

namespace vusk::shell::gtk {

namespace {

class ShellMenu final : public Menu {
public:
    explicit ShellMenu(GtkWidget* menu) : m_menu(menu) { g_object_ref_sink(menu); }
    ~ShellMenu() override { g_object_unref(m_menu); }
    GtkWidget* widget() const { return m_menu; }
    std::map<std::string, GtkWidget*, std::less<>> items;

private:
    GtkWidget* m_menu;
};

// The indicator's own status icon, for a desktop with only an XEmbed tray, renames the icon once
// it is shown, which makes GTK build the icon's window anew while the tray is embedding the first
// one: GTK then thaws the new window's updates once more than it froze them, and says so with a
// Gdk-CRITICAL at every start. This indicator makes the same status icon without renaming it:
// the tray icon from the indicator's file, its title, and its menu on either click.
struct TrayIndicator {
    AppIndicator parent;
};
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

void popup_indicator_menu(AppIndicator* indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const std::string file =
        std::string(app_indicator_get_icon_theme_path(indicator)) + "/" + app_indicator_get_icon(indicator) + ".png";
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(file.c_str());
    if (const char* title = app_indicator_get_title(indicator)) gtk_status_icon_set_title(icon, title);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect_swapped(icon, "activate", G_CALLBACK(popup_indicator_menu), indicator);
    g_signal_connect_swapped(icon, "popup-menu", G_CALLBACK(popup_indicator_menu), indicator);
    return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(icon, indicator);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, false);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

void tray_indicator_class_init(TrayIndicatorClass* klass) {
    AppIndicatorClass* indicator_class = APP_INDICATOR_CLASS(klass);
    indicator_class->fallback = make_status_icon;
    indicator_class->unfallback = drop_status_icon;
}
void tray_indicator_init(TrayIndicator*) {}

bool icon_theme_searches(GtkIconTheme* theme, const std::string& dir) {
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool found = false;
    for (gint i = 0; i < count && !found; ++i) found = dir == paths[i];
    g_strfreev(paths);
    return found;
}

}  // namespace

std::expected<std::shared_ptr<Menu>, std::string> GtkShell::create_menu(const std::vector<MenuItem>& items) {
    GtkWidget* widget = gtk_menu_new();
    auto menu = std::make_shared<ShellMenu>(widget);
    for (const auto& item : items) {
        GtkWidget* child = nullptr;
        if (item.kind == MenuItem::Kind::Separator) {
            child = gtk_separator_menu_item_new();
        } else {
            child = gtk_menu_item_new_with_label(item.text.c_str());
            g_object_set_data_full(G_OBJECT(child), "vusk-item-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(child, "activate", G_CALLBACK((+[](GtkMenuItem* menu_item, GtkShell* self) {
                                 const char* id =
                                     static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "vusk-item-id"));
                                 if (id && self->m_tray_handler) self->m_tray_handler(id);
                             })),
                             this);
            if (menu->items.contains(item.id)) return std::unexpected("duplicate menu item id " + item.id);
            menu->items.emplace(item.id, child);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), child);
    }
    gtk_widget_show_all(widget);
    return menu;
}

std::expected<void, std::string> GtkShell::create_tray(TraySpec spec) {
    auto* menu = dynamic_cast<ShellMenu*>(spec.menu.get());
    if (!menu) return std::unexpected("no menu");
    const Icon& icon = spec.icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return std::unexpected("invalid icon");

    // The indicator takes its image from a file: write the icon where only this user can see it.
    const std::string dir = std::string(g_get_user_runtime_dir()) + "/" + m_context.identity.identifier;
    g_mkdir_with_parents(dir.c_str(), 0700);
    const std::string icon_name = "tray-icon";
    const std::string file = dir + "/" + icon_name + ".png";
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, true, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4), nullptr, nullptr));
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr))
        return std::unexpected(gerror_text(error));

    // Where no status notifier host runs, the indicator falls back to a status icon and, on every
    // change, looks for `dir` in the default icon theme's search path with a loop that reads past
    // the end of the list when the folder is not there. It is put there first, so the loop stops
    // at it.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme && !icon_theme_searches(theme, dir)) gtk_icon_theme_append_search_path(theme, dir.c_str());
    auto* indicator =
        APP_INDICATOR(g_object_new(tray_indicator_get_type(), "id", spec.id.c_str(), "category", "ApplicationStatus",
                                   "icon-name", icon_name.c_str(), "icon-theme-path", dir.c_str(), nullptr));
    if (!indicator) return std::unexpected("cannot create the status icon");
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu->widget()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (m_indicator) g_object_unref(m_indicator);
    m_indicator = indicator;
    m_tray_items = menu->items;
    m_tray_handler = std::move(spec.on_menu_event);
    // The menu must outlive this call: the indicator holds a reference to it.
    g_object_set_data_full(G_OBJECT(indicator), "vusk-menu", new std::shared_ptr<Menu>(spec.menu),
                           [](gpointer data) { delete static_cast<std::shared_ptr<Menu>*>(data); });
    return {};
}

GtkWidget* GtkShell::tray_menu_item(std::string_view id) {
    auto it = m_tray_items.find(id);
    return it == m_tray_items.end() ? nullptr : it->second;
}

}  // namespace vusk::shell::gtk
