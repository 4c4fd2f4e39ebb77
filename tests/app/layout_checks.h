// What the layout tests read from GTK about a window as this desktop draws it: GLib's
// warnings while it is built and shown, where GTK allocated each control, how small GTK
// may draw it, and the desktop font they switch for larger text.
#pragma once

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/gdicmn.h>
#include <wx/window.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvlayout {

// GLib's warnings and criticals (GTK's failed assertions among them), as they come.
inline std::vector<std::string> gWarnings;

inline GLogWriterOutput KeepWarnings(GLogLevelFlags level, const GLogField *fields, gsize count,
                                     gpointer data)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string line;
        for (gsize i = 0; i < count; ++i)
            if (std::string(fields[i].key) == "GLIB_DOMAIN" || std::string(fields[i].key) == "MESSAGE")
                line += std::string(static_cast<const char *>(fields[i].value)) + " ";
        gWarnings.push_back(line);
    }
    return g_log_writer_default(level, fields, count, data);
}

// Where GTK draws widget, in the coordinates of the widget that holds the controls of
// its wx parent: its allocation.
inline wxRect Allocation(GtkWidget *widget, GtkWidget *holder)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, holder, 0, 0, &x, &y);
    return wxRect(x, y, a.width, a.height);
}

// A control's allocation, which for the slider holds the value and range labels too,
// joined with where wx placed it.
inline wxRect Drawn(wxWindow *control)
{
    GtkWidget *widget = control->GetHandle();
    return Allocation(widget, gtk_widget_get_parent(widget)).Union(control->GetRect());
}

// The least size GTK draws a control whole in; for a label (which GTK would wrap at
// its least width) the size of its lines unwrapped.
inline wxSize Least(wxWindow *control)
{
    GtkRequisition least{0, 0}, natural{0, 0};
    gtk_widget_get_preferred_size(control->GetHandle(), &least, &natural);
    return GTK_IS_LABEL(control->GetHandle()) ? wxSize(natural.width, natural.height)
                                              : wxSize(least.width, least.height);
}

inline bool Inside(const wxRect &inner, const wxRect &outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.GetRight() <= outer.GetRight() &&
           inner.GetBottom() <= outer.GetBottom();
}

inline std::string Show(const wxRect &r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// The scaled runs mean something only when GTK took GDK_DPI_SCALE (ctest sets it).
inline void ExpectDesktopScaleInForce()
{
    const char *scale = std::getenv("GDK_DPI_SCALE");
    if (scale == nullptr)
        GTEST_SKIP() << "desktop scale not set";
    const double want = 96.0 * std::atof(scale);
    EXPECT_NEAR(gdk_screen_get_resolution(gdk_screen_get_default()), want, 0.5);
}

// The desktop's font for the windows built while it lives (nullptr: the desktop's own);
// the desktop's own again afterwards.
class DesktopFont {
public:
    explicit DesktopFont(const char *name)
    {
        gchar *font = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-font-name", &font, nullptr);
        own = font ? font : "";
        g_free(font);
        g_object_set(gtk_settings_get_default(), "gtk-font-name", name ? name : own.c_str(), nullptr);
    }
    ~DesktopFont() { g_object_set(gtk_settings_get_default(), "gtk-font-name", own.c_str(), nullptr); }
    DesktopFont(const DesktopFont &) = delete;
    DesktopFont &operator=(const DesktopFont &) = delete;

private:
    std::string own;
};

} // namespace kvlayout
