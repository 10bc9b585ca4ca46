// Finds an element of a running application on the accessibility bus by its
// role and exact name, as assistive technology would, searched for until it
// appears and is showing (at most ATSPI_ACT_WAIT seconds, 30 unless set; with
// ATSPI_ACT_HOLDING set, only one whose text holds that; with
// ATSPI_ACT_OFFSCREEN set, also one scrolled out of view), then:
//   extents  prints its box on the screen, "X Y WIDTH HEIGHT"
//   press    does its first action (a button's press, a link's jump)
//   fill     replaces its text with TEXT, as typing would
//   find     prints the box of TEXT within the first such element whose text
//            holds it, "X Y WIDTH HEIGHT"
//   states   prints its states, one a line ("pressed", "focused", ...)
// ROLE is a role name as atspi_text prints it ("push button", "menu item",
// "entry", "link") or "*" for any; a NAME ending in "*" matches names that
// start with the rest (WebKit adds a field's placeholder and help to its name).
//   atspi_act APPLICATION ROLE NAME extents|press|states
//   atspi_act APPLICATION ROLE NAME fill|find TEXT
#include <atspi/atspi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static AtspiStateType shown_state = ATSPI_STATE_SHOWING;

static gboolean showing(AtspiAccessible* node) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const gboolean shown = states && atspi_state_set_contains(states, shown_state);
  if (states) g_object_unref(states);
  return shown;
}

// Only an element whose text holds this, when set.
static const char* must_contain;

static gboolean holds(AtspiAccessible* node) {
  if (!must_contain) return TRUE;
  AtspiText* text = atspi_accessible_get_text_iface(node);
  gchar* content = text ? atspi_text_get_text(text, 0, -1, NULL) : NULL;
  const gboolean found = content && strstr(content, must_contain);
  g_free(content);
  if (text) g_object_unref(text);
  return found;
}

static gboolean named(const char* own, const char* name) {
  const size_t length = strlen(name);
  if (length > 0 && name[length - 1] == '*') return strncmp(own, name, length - 1) == 0;
  return strcmp(own, name) == 0;
}

static AtspiAccessible* find(AtspiAccessible* node, const char* role, const char* name, int depth) {
  if (depth > 80) return NULL;
  gchar* own = atspi_accessible_get_name(node, NULL);
  gchar* own_role = atspi_accessible_get_role_name(node, NULL);
  const gboolean match = own && named(own, name) && own_role &&
                         (strcmp(role, "*") == 0 || strcmp(own_role, role) == 0) && showing(node) && holds(node);
  g_free(own);
  g_free(own_role);
  if (match) return g_object_ref(node);
  const gint count = atspi_accessible_get_child_count(node, NULL);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (!child) continue;
    AtspiAccessible* found = find(child, role, name, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return NULL;
}

static AtspiAccessible* find_in_application(const char* application, const char* role, const char* name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = NULL;
  const gint count = atspi_accessible_get_child_count(desktop, NULL);
  for (gint i = 0; i < count && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, NULL);
    if (!app) continue;
    gchar* app_name = atspi_accessible_get_name(app, NULL);
    if (app_name && g_ascii_strcasecmp(app_name, application) == 0) found = find(app, role, name, 0);
    g_free(app_name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

static int fail(const char* what, GError* error) {
  fprintf(stderr, "atspi_act: %s failed: %s\n", what, error ? error->message : "not supported");
  if (error) g_error_free(error);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 5 || (strcmp(argv[4], "fill") == 0 || strcmp(argv[4], "find") == 0) != (argc == 6) || argc > 6) {
    fprintf(stderr, "usage: atspi_act APPLICATION ROLE NAME extents|press|states\n"
                    "       atspi_act APPLICATION ROLE NAME fill|find TEXT\n");
    return 2;
  }
  const char *application = argv[1], *role = argv[2], *name = argv[3], *verb = argv[4];
  if (atspi_init() > 1) {
    fprintf(stderr, "atspi_act: no accessibility bus\n");
    return 1;
  }
  must_contain = strcmp(verb, "find") == 0 ? argv[5] : getenv("ATSPI_ACT_HOLDING");
  if (getenv("ATSPI_ACT_OFFSCREEN")) shown_state = ATSPI_STATE_VISIBLE;
  const char* wait = getenv("ATSPI_ACT_WAIT");
  const int tries = (wait ? atoi(wait) : 30) * 10;
  AtspiAccessible* node = NULL;
  for (int i = 0; i <= tries && !node; ++i) {
    node = find_in_application(application, role, name);
    if (!node && i < tries) usleep(100 * 1000);
  }
  if (!node) {
    fprintf(stderr, "atspi_act: no showing %s \"%s\" in %s\n", role, name, application);
    return 1;
  }
  GError* error = NULL;
  int status = 0;
  if (strcmp(verb, "extents") == 0) {
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    AtspiRect* box = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error) : NULL;
    if (box) {
      printf("%d %d %d %d\n", box->x, box->y, box->width, box->height);
      g_free(box);
    } else {
      status = fail("reading the extents", error);
    }
    if (component) g_object_unref(component);
  } else if (strcmp(verb, "press") == 0) {
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!(action && atspi_action_do_action(action, 0, &error))) status = fail("the press", error);
    if (action) g_object_unref(action);
  } else if (strcmp(verb, "fill") == 0) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(node);
    if (!(editable && atspi_editable_text_set_text_contents(editable, argv[5], &error))) status = fail("the fill", error);
    if (editable) g_object_unref(editable);
  } else if (strcmp(verb, "find") == 0) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    gchar* content = text ? atspi_text_get_text(text, 0, -1, &error) : NULL;
    const char* at = content ? strstr(content, argv[5]) : NULL;
    if (at) {
      // The interface counts characters, not bytes.
      const glong start = g_utf8_pointer_to_offset(content, at);
      AtspiRect* box = atspi_text_get_range_extents(text, start, start + g_utf8_strlen(argv[5], -1), ATSPI_COORD_TYPE_SCREEN, &error);
      if (box) {
        printf("%d %d %d %d\n", box->x, box->y, box->width, box->height);
        g_free(box);
      } else {
        status = fail("reading the text's box", error);
      }
    } else {
      fprintf(stderr, "atspi_act: no \"%s\" in the text \"%s\"\n", argv[5], content ? content : "");
      if (error) g_error_free(error);
      status = 1;
    }
    g_free(content);
    if (text) g_object_unref(text);
  } else if (strcmp(verb, "states") == 0) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    GArray* list = states ? atspi_state_set_get_states(states) : NULL;
    GEnumClass* names = g_type_class_ref(ATSPI_TYPE_STATE_TYPE);
    for (guint i = 0; list && i < list->len; ++i) {
      GEnumValue* value = g_enum_get_value(names, g_array_index(list, AtspiStateType, i));
      if (value) printf("%s\n", value->value_nick);
    }
    g_type_class_unref(names);
    if (list) g_array_free(list, TRUE);
    if (states) g_object_unref(states);
  } else {
    fprintf(stderr, "atspi_act: no verb %s\n", verb);
    status = 2;
  }
  g_object_unref(node);
  return status;
}
