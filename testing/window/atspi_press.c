// Presses a push button of a running application through the accessibility
// bus, as assistive technology would: the first button with exactly the
// given name, searched for until it appears (at most 30 s).
//   atspi_press APPLICATION BUTTON_NAME
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Looks for the button depth first below each application of the given name, then does its first
// action. `main` starts the whole walk again from the desktop on every try, so an application or
// button that appears late is still found. The button comes back with a reference of its own,
// which `main` releases once the action is done. The exit code is 0 after a press, 1 when anything
// failed and 2 for wrong arguments.
static AtspiAccessible* find_button(AtspiAccessible* node, const char* name, int depth) {
  if (depth > 80) return NULL;
  gchar* own = atspi_accessible_get_name(node, NULL);
  const AtspiRole role = atspi_accessible_get_role(node, NULL);
  const gboolean match = own && strcmp(own, name) == 0 && role == ATSPI_ROLE_PUSH_BUTTON;
  g_free(own);
  // This reference outlives the caller's unref of the same child, so the button can be handed up
  // through the levels.
  if (match) return g_object_ref(node);
  const gint count = atspi_accessible_get_child_count(node, NULL);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (!child) continue;
    AtspiAccessible* found = find_button(child, name, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return NULL;
}

static AtspiAccessible* find_in_application(const char* application, const char* name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = NULL;
  const gint count = atspi_accessible_get_child_count(desktop, NULL);
  // An application without the button does not end the search; a second one of the same name is
  // walked too.
  for (gint i = 0; i < count && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, NULL);
    if (!app) continue;
    gchar* app_name = atspi_accessible_get_name(app, NULL);
    if (app_name && g_ascii_strcasecmp(app_name, application) == 0) found = find_button(app, name, 0);
    g_free(app_name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: atspi_press APPLICATION BUTTON_NAME\n");
    return 2;
  }
  // 1 means the library was already initialised, which is no failure.
  if (atspi_init() > 1) {
    fprintf(stderr, "atspi_press: no accessibility bus\n");
    return 1;
  }
  AtspiAccessible* button = NULL;
  // 300 tries with 100 ms after each miss give the 30 s of waiting.
  for (int tries = 0; tries < 300 && !button; ++tries) {
    button = find_in_application(argv[1], argv[2]);
    if (!button) usleep(100 * 1000);
  }
  if (!button) {
    fprintf(stderr, "atspi_press: no button \"%s\" in %s\n", argv[2], argv[1]);
    return 1;
  }
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  GError* error = NULL;
  const gboolean done = action && atspi_action_do_action(action, 0, &error);
  // `error` is still null when the button has no action interface, hence the second text.
  if (!done) fprintf(stderr, "atspi_press: pressing \"%s\" failed: %s\n", argv[2], error ? error->message : "no action");
  if (error) g_error_free(error);
  if (action) g_object_unref(action);
  g_object_unref(button);
  return done ? 0 : 1;
}
