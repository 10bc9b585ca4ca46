// Prints what a running application shows on the accessibility bus, as
// assistive technology reads it: one line for every element with a name or a
// text, "ROLE<tab>NAME<tab>TEXT", depth first.
//   atspi_text APPLICATION
#include <atspi/atspi.h>
#include <stdio.h>

static void print_line(const char* text) {
  // One element, one line: its own line breaks and tabs become spaces.
  for (const char* c = text; *c; ++c) putchar(*c == '\n' || *c == '\t' ? ' ' : *c);
}

static void dump(AtspiAccessible* node, int depth) {
  if (depth > 80) return;
  gchar* name = atspi_accessible_get_name(node, NULL);
  gchar* role = atspi_accessible_get_role_name(node, NULL);
  gchar* text = NULL;
  AtspiText* text_iface = atspi_accessible_get_text_iface(node);
  if (text_iface) {
    text = atspi_text_get_text(text_iface, 0, -1, NULL);
    g_object_unref(text_iface);
  }
  if ((name && *name) || (text && *text)) {
    print_line(role ? role : "?");
    putchar('\t');
    print_line(name ? name : "");
    putchar('\t');
    print_line(text ? text : "");
    putchar('\n');
  }
  g_free(name);
  g_free(role);
  g_free(text);
  const gint count = atspi_accessible_get_child_count(node, NULL);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (!child) continue;
    dump(child, depth + 1);
    g_object_unref(child);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: atspi_text APPLICATION\n");
    return 2;
  }
  if (atspi_init() > 1) {
    fprintf(stderr, "atspi_text: no accessibility bus\n");
    return 1;
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int found = 0;
  const gint count = atspi_accessible_get_child_count(desktop, NULL);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, NULL);
    if (!app) continue;
    gchar* app_name = atspi_accessible_get_name(app, NULL);
    if (app_name && g_ascii_strcasecmp(app_name, argv[1]) == 0) {
      found = 1;
      dump(app, 0);
    }
    g_free(app_name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  if (!found) fprintf(stderr, "atspi_text: no application %s\n", argv[1]);
  return found ? 0 : 1;
}
