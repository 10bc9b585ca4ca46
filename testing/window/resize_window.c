// Moves the shown top-level window of the given title to the screen's top-left
// corner and gives it the given size, as a window manager would, and moves the
// pointer to its bottom-left corner; the library screenshot test uses it,
// since Xvfb runs no window manager.
//   resize_window TITLE WIDTH HEIGHT
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Window find(Display* dpy, Window parent, const char* title) {
  Window root, up, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    // GTK also names its hidden leader window after the program; only a shown one counts.
    XWindowAttributes shown;
    char* name = NULL;
    if (XGetWindowAttributes(dpy, children[i], &shown) && shown.map_state == IsViewable &&
        XFetchName(dpy, children[i], &name) && name) {
      if (strcmp(name, title) == 0) found = children[i];
    }
    if (name) XFree(name);
    if (!found) found = find(dpy, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  Window window = 0;
  for (int tries = 0; tries < 100 && !window; ++tries) {
    window = find(dpy, DefaultRootWindow(dpy), argv[1]);
    if (!window) usleep(100 * 1000);
  }
  if (!window) {
    fprintf(stderr, "resize_window: no window titled %s\n", argv[1]);
    return 1;
  }
  const int width = atoi(argv[2]), height = atoi(argv[3]);
  XMoveResizeWindow(dpy, window, 0, 0, (unsigned)width, (unsigned)height);
  // The pointer goes to the page's empty left margin, so no tooltip covers the screenshot.
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 2, height - 2);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
