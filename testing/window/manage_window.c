// What a window manager does to the shown top-level window of the given
// title, since Xvfb runs none:
//   manage_window TITLE resize WIDTH HEIGHT
//     moves it to the screen's top-left corner with the given size, and the
//     pointer to its bottom-left corner (the page's empty left margin, so no
//     tooltip covers a screenshot);
//   manage_window TITLE close
//     asks it to close as its title bar's close button would
//     (WM_DELETE_WINDOW). The request reaches the program on its X
//     connection after every input event sent to it before, as a click on
//     the close button would after the keys typed before it.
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

static void ask_to_close(Display* dpy, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &event);
}

int main(int argc, char** argv) {
  const int resize = argc == 5 && strcmp(argv[2], "resize") == 0;
  const int close = argc == 3 && strcmp(argv[2], "close") == 0;
  if (!resize && !close) {
    fprintf(stderr, "usage: manage_window TITLE resize WIDTH HEIGHT | manage_window TITLE close\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  Window window = 0;
  for (int tries = 0; tries < 100 && !window; ++tries) {
    window = find(dpy, DefaultRootWindow(dpy), argv[1]);
    if (!window) usleep(100 * 1000);
  }
  if (!window) {
    fprintf(stderr, "manage_window: no window titled %s\n", argv[1]);
    return 1;
  }
  if (resize) {
    const int width = atoi(argv[3]), height = atoi(argv[4]);
    XMoveResizeWindow(dpy, window, 0, 0, (unsigned)width, (unsigned)height);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 2, height - 2);
  } else {
    ask_to_close(dpy, window);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
