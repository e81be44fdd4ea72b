// A classic system tray for the GUI tests, as a desktop panel without a status-notifier
// watcher offers one: it owns the tray selection of the screen, docks the icon that asks
// (XEmbed), and clicks and types through XTest, so that the program gets the events a
// person's pointer and keyboard give. One line on standard output for each thing seen:
//   ready          the tray selection is ours
//   docked         an icon is embedded and mapped; "undocked" when it went
//   menu shown     a popup menu window was mapped; "menu hidden" when it went
//   focused        the keyboard focus is on a window of another client
//   done           the last command reached the X server
// Commands on standard input, one a line:
//   click <button>    moves the pointer onto the icon, presses and releases the button
//   key <keysym>...   presses the keys in order and releases them in reverse order
//   wait-focus        answers "focused" once the focus is on another client's window
// It ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr long request_dock = 0;
constexpr long xembed_embedded_notify = 0;
constexpr unsigned icon_size = 24;
// The bottom right corner of the tests' 1600x1200 screen, away from the main window and
// from where its menu pops up.
constexpr int icon_x = 1560;
constexpr int icon_y = 1160;

Display* display = nullptr;
Window root = None;
Window manager = None;
Window holder = None;  // the window the icon is embedded in
Window icon = None;
bool waiting_for_focus = false;
std::set<Window> menus;

Atom tray_opcode;
Atom xembed;
Atom window_type;
Atom popup_menu_type;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Windows come and go while they are looked at; an error about one that went is no fault.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool is_popup_menu(Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, window_type, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  bool found = false;
  const auto* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    found = found || atoms[i] == popup_menu_type;
  }
  XFree(data);
  return found;
}

void dock(Window w) {
  if (icon != None) {
    return;
  }
  icon = w;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  holder = XCreateWindow(display, root, icon_x, icon_y, icon_size, icon_size, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect, &attributes);
  XSelectInput(display, icon, StructureNotifyMask);
  XReparentWindow(display, icon, holder, 0, 0);
  XResizeWindow(display, icon, icon_size, icon_size);
  XMapRaised(display, holder);
  XMapWindow(display, icon);
  XEvent notify{};
  notify.xclient.type = ClientMessage;
  notify.xclient.window = icon;
  notify.xclient.message_type = xembed;
  notify.xclient.format = 32;
  notify.xclient.data.l[0] = CurrentTime;
  notify.xclient.data.l[1] = xembed_embedded_notify;
  notify.xclient.data.l[3] = static_cast<long>(holder);
  notify.xclient.data.l[4] = 0;
  XSendEvent(display, icon, False, NoEventMask, &notify);
  XFlush(display);
}

bool focus_elsewhere() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus != None && focus != PointerRoot && focus != root && focus != holder && focus != manager;
}

void handle(const XEvent& e) {
  switch (e.type) {
  case ClientMessage:
    if (e.xclient.message_type == tray_opcode && e.xclient.data.l[1] == request_dock) {
      dock(static_cast<Window>(e.xclient.data.l[2]));
    }
    break;
  case MapNotify:
    if (e.xmap.window == icon && e.xmap.event == icon) {
      say("docked");
    } else if (e.xmap.event == root && !menus.contains(e.xmap.window) && is_popup_menu(e.xmap.window)) {
      menus.insert(e.xmap.window);
      say("menu shown");
    }
    break;
  case UnmapNotify:
  case DestroyNotify: {
    Window w = e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window;
    if (menus.erase(w) > 0) {
      say("menu hidden");
    }
    // An icon that goes may come back and ask to be docked again.
    if (e.type == DestroyNotify && w == icon) {
      icon = None;
      XDestroyWindow(display, std::exchange(holder, None));
      say("undocked");
    }
    break;
  }
  default: break;
  }
}

void press_keys(const std::vector<std::string>& names) {
  std::vector<KeyCode> codes;
  for (const auto& name : names) {
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      std::fprintf(stderr, "tray host: the keyboard has no key %s\n", name.c_str());
      std::exit(1);
    }
    codes.push_back(code);
  }
  for (KeyCode code : codes) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  }
}

void run_command(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "click") {
    unsigned button = 0;
    if (!(words >> button) || icon == None) {
      std::fprintf(stderr, "tray host: cannot click: %s\n", icon == None ? "no icon is docked" : line.c_str());
      std::exit(1);
    }
    // A window mapped since may cover the icon; the tray stays on top as a panel does.
    XRaiseWindow(display, holder);
    XTestFakeMotionEvent(display, -1, icon_x + static_cast<int>(icon_size / 2),
                         icon_y + static_cast<int>(icon_size / 2), CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  } else if (verb == "key") {
    std::vector<std::string> names;
    for (std::string name; words >> name;) {
      names.push_back(name);
    }
    press_keys(names);
  } else if (verb == "wait-focus") {
    waiting_for_focus = true;
    return;
  } else {
    std::fprintf(stderr, "tray host: unknown command: %s\n", line.c_str());
    std::exit(1);
  }
  XSync(display, False);
  say("done");
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tray host: cannot open the display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "tray host: the X server has no XTest\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  root = DefaultRootWindow(display);
  tray_opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  xembed = XInternAtom(display, "_XEMBED", False);
  window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  popup_menu_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  Atom selection = XInternAtom(display, selection_name.c_str(), False);

  manager = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  long orientation = 0;  // horizontal
  XChangeProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&orientation), 1);
  long size = icon_size;
  XChangeProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_ICON_SIZE", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
  XSetSelectionOwner(display, selection, manager, CurrentTime);
  if (XGetSelectionOwner(display, selection) != manager) {
    std::fprintf(stderr, "tray host: another tray holds %s\n", selection_name.c_str());
    return 1;
  }
  XSelectInput(display, root, SubstructureNotifyMask);
  // Icons started before the tray learn of it from this announcement.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XSync(display, False);
  say("ready");

  std::string pending;
  const int x_fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      handle(e);
    }
    if (waiting_for_focus && focus_elsewhere()) {
      waiting_for_focus = false;
      say("focused");
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    FD_SET(x_fd, &readable);
    // Focus changes of other clients send this client no event: look again now and then.
    timeval tick{0, 20000};
    if (select(x_fd + 1, &readable, nullptr, nullptr, waiting_for_focus ? &tick : nullptr) < 0) {
      return 1;
    }
    if (FD_ISSET(0, &readable)) {
      char buffer[512];
      ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) {
        return 0;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        run_command(line);
      }
    }
  }
}
