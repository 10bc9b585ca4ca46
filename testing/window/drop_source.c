// A drag source for the window drop smoke test: a small window at the
// screen's top-left that offers the given files as text/uri-list, and the
// XTest pointer moves that drag them onto the point given (the Kivaro window).
// With DROP_SOURCE_HOLD set to a path, the drag stays over the window until
// that file exists (at most 60 s), so the test can look at the window meanwhile.
//   drop_source X Y FILE...
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

static gchar** uris;
static int target_x, target_y, step, held;
static const char* hold;

static void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris);
}

static gboolean tick(gpointer) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int steps = 30;
  if (step == 0) {
    XTestFakeMotionEvent(dpy, -1, 40, 40, CurrentTime);
  } else if (step == 1) {
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  } else if (step <= steps + 1) {
    int i = step - 1;
    XTestFakeMotionEvent(dpy, -1, 40 + (target_x - 40) * i / steps, 40 + (target_y - 40) * i / steps, CurrentTime);
  } else if (step == steps + 6) {
    if (hold && !g_file_test(hold, G_FILE_TEST_EXISTS) && held++ < 1200) return G_SOURCE_CONTINUE;
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  } else if (step > steps + 40) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  XFlush(dpy);
  ++step;
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  target_x = atoi(argv[1]);
  target_y = atoi(argv[2]);
  hold = g_getenv("DROP_SOURCE_HOLD");
  uris = g_new0(gchar*, argc - 2);
  for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(50, tick, NULL);
  gtk_main();
  return 0;
}
