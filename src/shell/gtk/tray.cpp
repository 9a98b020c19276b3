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
    AppIndicator* indicator = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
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
