// Pointer and keyboard input as a person gives it, through XTest: the X
// server delivers it to whatever window is under the pointer or has the
// focus, as it would a real mouse's and keyboard's.
//   xtest_input click X Y       moves the pointer there and clicks the left button
//   xtest_input move X Y        moves the pointer there
//   xtest_input wheel up|down N turns the wheel N notches where the pointer is
//   xtest_input type TEXT       types the text's printable ASCII characters
//   xtest_input key KEY...      presses each key, e.g. Return, ctrl+Delete, shift+Tab
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Display* dpy;

static void settle(void) {
  XSync(dpy, False);
  usleep(30 * 1000);
}

static KeyCode code_of(KeySym sym) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (!code) {
    fprintf(stderr, "xtest_input: no key for %s\n", XKeysymToString(sym) ? XKeysymToString(sym) : "?");
    exit(1);
  }
  return code;
}

// One key with its modifiers held; shift too when the symbol sits on the key's shifted level.
static void stroke(KeySym sym, const KeySym* modifiers, int modifier_count) {
  const KeyCode code = code_of(sym);
  const int shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym;
  for (int i = 0; i < modifier_count; ++i) XTestFakeKeyEvent(dpy, code_of(modifiers[i]), True, CurrentTime);
  if (shifted) XTestFakeKeyEvent(dpy, code_of(XK_Shift_L), True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(dpy, code_of(XK_Shift_L), False, CurrentTime);
  for (int i = modifier_count - 1; i >= 0; --i) XTestFakeKeyEvent(dpy, code_of(modifiers[i]), False, CurrentTime);
  settle();
}

static KeySym named(const char* name) {
  if (strcmp(name, "ctrl") == 0) return XK_Control_L;
  if (strcmp(name, "shift") == 0) return XK_Shift_L;
  if (strcmp(name, "alt") == 0) return XK_Alt_L;
  const KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) {
    fprintf(stderr, "xtest_input: no key named %s\n", name);
    exit(2);
  }
  return sym;
}

// "ctrl+shift+Home": the last part the key, the others held.
static void chord(const char* spec) {
  char* copy = strdup(spec);
  KeySym parts[8];
  int count = 0;
  for (char* part = strtok(copy, "+"); part && count < 8; part = strtok(NULL, "+")) parts[count++] = named(part);
  if (count > 0) stroke(parts[count - 1], parts, count - 1);
  free(copy);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xtest_input click|move X Y | wheel up|down N | type TEXT | key KEY...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xtest_input: no display\n");
    return 1;
  }
  const char* verb = argv[1];
  if ((strcmp(verb, "click") == 0 || strcmp(verb, "move") == 0) && argc == 4) {
    XTestFakeMotionEvent(dpy, -1, atoi(argv[2]), atoi(argv[3]), CurrentTime);
    settle();
    if (strcmp(verb, "click") == 0) {
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      settle();
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      settle();
    }
  } else if (strcmp(verb, "wheel") == 0 && argc == 4) {
    // X reports the wheel as buttons 4 (up) and 5 (down).
    const unsigned int button = strcmp(argv[2], "up") == 0 ? 4 : 5;
    for (int i = 0; i < atoi(argv[3]); ++i) {
      XTestFakeButtonEvent(dpy, button, True, CurrentTime);
      XTestFakeButtonEvent(dpy, button, False, CurrentTime);
      settle();
    }
  } else if (strcmp(verb, "type") == 0 && argc == 3) {
    for (const char* c = argv[2]; *c; ++c) {
      if (*c < 0x20 || *c > 0x7e) continue;
      stroke((KeySym)(unsigned char)*c, NULL, 0);
    }
  } else if (strcmp(verb, "key") == 0) {
    for (int i = 2; i < argc; ++i) chord(argv[i]);
  } else {
    fprintf(stderr, "xtest_input: cannot %s with %d arguments\n", verb, argc - 2);
    return 2;
  }
  XCloseDisplay(dpy);
  return 0;
}
