#include <SDL.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "display_probe.h"
#include "log.h"
#include "platform.h"
#include "sdl_backend.h"

// Desktop: the setup dialog is GTK 3, the desktop's own toolkit; the window
// is SDL's, on the driver init() chose.
namespace platform {
namespace {

// An X server answers a new client within milliseconds; this allows for a
// slow remote link or a machine under heavy load.
constexpr double kDisplayAnswerSeconds = 15.0;

// Without a window manager a dialog gets no keyboard focus by itself.
gboolean presentOnMap(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_present(GTK_WINDOW(widget));
  return FALSE;
}

// The convention of setup dialogs: Return presses the default button (OK)
// from any control, where GTK would open the combo box's list. A focused push
// button still takes Return itself, so Return on Cancel cancels.
gboolean returnPressesDefault(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
      event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
  if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
  gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  return TRUE;
}

// A quit signal closes the dialog like Cancel.
struct QuitWatch {
  GtkWidget* dialog;
  bool fired = false;
};

gboolean cancelOnQuit(gpointer data) {
  auto* watch = static_cast<QuitWatch*>(data);
  if (!quitRequested()) return G_SOURCE_CONTINUE;
  watch->fired = true;
  gtk_dialog_response(GTK_DIALOG(watch->dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

}  // namespace

DialogResult runSetupDialog(const char* const* items, int itemCount, DialogAnswer& answer) {
  // GTK would switch the process to the user's locale, which changes how SDL
  // later names the window; the player needs none of it.
  gtk_disable_setlocale();
  if (quitRequested()) return DialogResult::Cancel;
  const char* display = std::getenv("DISPLAY");
  desktop::ProbeConnection probe;
  if (display && *display &&
      !desktop::displayAnswers(display, kDisplayAnswerSeconds, &quitRequested, probe)) {
    log(LogLevel::Error, "the display %s does not answer", display);
    return DialogResult::Failed;
  }
  if (quitRequested()) return DialogResult::Cancel;
  const bool toolkitUp = gtk_init_check(nullptr, nullptr);
  probe.reset(-1);  // the toolkit holds a connection of its own now
  if (!toolkitUp) return DialogResult::Failed;
  sdl::watchDisplayConnection();

  GtkWidget* dialog = gtk_dialog_new_with_buttons("Setup", nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                                                  nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Resolution"), FALSE, FALSE, 0);
  // The item index is the answer, so the items keep their order.
  GtkWidget* combo = gtk_combo_box_text_new();
  for (int i = 0; i < itemCount; ++i) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), items[i]);
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  gtk_box_pack_start(GTK_BOX(row), combo, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);

  GtkWidget* windowed = gtk_check_button_new_with_label("Windowed");
  gtk_box_pack_start(GTK_BOX(content), windowed, FALSE, FALSE, 0);

  g_signal_connect(dialog, "map-event", G_CALLBACK(presentOnMap), nullptr);
  // Before the focused control sees the key. Escape needs nothing: the
  // dialog's own binding closes it, which counts as Cancel.
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(returnPressesDefault), nullptr);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(combo);

  QuitWatch watch{dialog};
  const guint watchId = g_timeout_add(50, cancelOnQuit, &watch);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (!watch.fired) g_source_remove(watchId);
  if (response == GTK_RESPONSE_OK) {
    answer.selectedIndex = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
    answer.windowedChecked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(windowed)) &&
                             !gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(windowed));
  }
  gtk_widget_destroy(dialog);
  // Let the dialog really leave the screen before the player's window opens.
  while (gtk_events_pending()) gtk_main_iteration();
  return response == GTK_RESPONSE_OK ? DialogResult::Ok : DialogResult::Cancel;
}

Size screenSize() {
  Size size{0, 0};
  if (!sdl::ensureVideo(nullptr)) return size;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) size = Size{mode.w, mode.h};
  return size;
}

bool changeDisplayMode(int width, int height) {
  sdl::setFullscreenMode(0, 0);
  if (!sdl::ensureVideo(nullptr)) return false;
  SDL_DisplayMode desktop{};
  if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return false;
  // Only the size changes; depth and refresh rate stay as they are.
  SDL_DisplayMode want = desktop;
  want.w = width;
  want.h = height;
  SDL_DisplayMode closest{};
  if (!SDL_GetClosestDisplayMode(0, &want, &closest)) return false;
  if (closest.w != width || closest.h != height) return false;
  sdl::setFullscreenMode(width, height);
  return true;
}

}  // namespace platform
