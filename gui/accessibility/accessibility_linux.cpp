// The accessibility tree on Linux: the AT-SPI bridge (at-spi2-atk) serves the
// ATK nodes (accessibility_atk_*.cpp) to AT-SPI clients (Orca, ...), without
// GTK.
//
// The bridge talks D-Bus, and a bus may accept a connection and never answer
// (a hung session bus, a stale address a terminal inherited). So the bridge
// has a thread and a GLib main context of its own, and the UI thread never
// waits for it, neither at the start nor at the end: it publishes the tree
// (accessibility.cpp) and drops the events and keys into a mailbox that the
// bridge's thread empties each time its context wakes. A close ends the
// process wherever that thread is. Without an accessibility bus nothing of
// this starts.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "gui/accessibility/accessibility.h"
#include "gui/accessibility/accessibility_atk.h"
#include "system/system.h"

// GLFW's X11 accessor, declared here: glfw3native.h would pull in the
// headers of every X extension GLFW uses.
extern "C" Display* glfwGetX11Display(void);

namespace gui::platform {

namespace {

using atk::Kind;
using atk::node;

// A key as an ATK key listener wants it, read on the UI thread (Xlib's
// keyboard map belongs to GLFW's connection there).
struct KeyEvent {
  AccessibleKey key;
  unsigned keysym = 0;
  unsigned state = 0;  // X's modifier mask
  std::string text;    // the character typed, else the key's name, as GTK gives it
};

struct Item {
  enum Kind { Event, Key, Stop } kind;
  AccessibleEvent event;
  std::string status;  // the status when the event was raised
  KeyEvent key;
};

// News waiting for a bridge that does not get to them (it hangs in a D-Bus
// call) stays bounded: beyond this, news is let go and keys act at once.
constexpr std::size_t kMaxWaiting = 256;

struct Bridge {
  std::mutex mutex;  // the mailbox
  std::deque<Item> mailbox;
  GMainContext* context = nullptr;     // the bridge thread's alone
  std::atomic<bool> open{false};       // the thread takes news (not given up)
  bool started = false;                // UI thread
  Display* display = nullptr;          // GLFW's; UI thread
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

// ---- Whether there is anyone to talk to ---------------------------------------------------

// The bridge finds the accessibility bus by AT_SPI_BUS_ADDRESS, the root
// window's AT_SPI_BUS property or the session bus. Without any of them it
// would start a session bus of its own (D-Bus autolaunch): the updater then
// stays without the bridge, as it always was.
bool accessibilityBusAnnounced(Display* display) {
  if (sys::environment("NO_AT_BRIDGE") == "1") return false;
  if (!sys::environment("AT_SPI_BUS_ADDRESS").empty()) return true;
  if (!sys::environment("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = sys::environment("XDG_RUNTIME_DIR");
  if (!runtime.empty() && access((runtime + "/bus").c_str(), F_OK) == 0) return true;
  const Atom property = XInternAtom(display, "AT_SPI_BUS", True);  // no atom: no property
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 0, False,
                                        AnyPropertyType, &type, &format, &items, &remaining, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

// ---- The bridge's thread ----------------------------------------------------------------

void emitStateChange(Kind kind, AtkStateType state, bool on) {
  atk_object_notify_state_change(node(kind), state, on ? TRUE : FALSE);
}

void emitWindowEvent(Kind kind, const char* signal) { g_signal_emit_by_name(node(kind), signal); }

// Says a status without moving the focus: a notification shown.
void announce(const std::string& status) {
  atk_object_notify_state_change(atk::notificationFor(status), ATK_STATE_SHOWING, TRUE);
}

// The window takes the keyboard focus: what a GTK dialog's window emits, and
// its status said after its name (a screen reader says only the name of a
// frame). The state comes first: a reader checks it when the event arrives.
void activate(Kind window, const std::string& status) {
  emitStateChange(window, ATK_STATE_ACTIVE, true);
  emitWindowEvent(window, "activate");
  if (window == Kind::Frame) announce(status);
}

// What the GTK dialogs' accessible objects emit for the same change, so that
// a screen reader speaks it as it speaks theirs.
void emit(AccessibleEvent event, const std::string& status) {
  const std::shared_ptr<const AccessibleTree> tree = atk::currentTree();
  const Kind window = tree->dialog ? Kind::Alert : Kind::Frame;
  switch (event) {
    case AccessibleEvent::StatusChanged:
      g_object_notify(G_OBJECT(node(Kind::StatusLine)), "accessible-name");
      announce(status);
      break;
    case AccessibleEvent::ProgressChanged:
      g_object_notify(G_OBJECT(node(Kind::Bar)), "accessible-value");
      break;
    case AccessibleEvent::DialogShown:
      g_signal_emit_by_name(node(Kind::Frame), "children-changed::add", 3, node(Kind::Alert));
      emitStateChange(Kind::Alert, ATK_STATE_SHOWING, true);
      // A GTK alert is a window of its own that becomes the active one: a
      // screen reader then reads it whole (heading, message).
      if (tree->active) activate(Kind::Alert, status);
      break;
    case AccessibleEvent::ButtonFocused:
      emitStateChange(Kind::Button, ATK_STATE_FOCUSED, true);
      break;
    case AccessibleEvent::DialogClosed:
      g_signal_emit_by_name(node(Kind::Frame), "children-changed::remove", 3, node(Kind::Alert));
      break;
    case AccessibleEvent::WindowActivated:
      if (window == Kind::Alert) emitStateChange(Kind::Frame, ATK_STATE_ACTIVE, true);
      activate(window, status);
      break;
    case AccessibleEvent::WindowDeactivated:
      emitStateChange(Kind::Frame, ATK_STATE_ACTIVE, false);
      if (window == Kind::Alert) emitStateChange(Kind::Alert, ATK_STATE_ACTIVE, false);
      emitWindowEvent(window, "deactivate");
      break;
  }
}

// The bridge passes events on from now on (a screen reader came): the
// window is new to it, and has the focus or not.
void windowShown() {
  const std::shared_ptr<const AccessibleTree> tree = atk::currentTree();
  emitWindowEvent(Kind::Frame, "create");
  if (tree->active) activate(tree->dialog ? Kind::Alert : Kind::Frame, tree->status);
}

// Hands a key to the listeners (a screen reader); the window acts on one
// that none consumed, through the UI hand-off.
void deliver(KeyEvent& key) {
  AtkKeyEventStruct event{};
  event.type = key.key.action == GLFW_RELEASE ? ATK_KEY_EVENT_RELEASE : ATK_KEY_EVENT_PRESS;
  event.state = key.state;
  event.keyval = key.keysym;
  event.string = key.text.data();
  event.length = static_cast<gint>(key.text.size());
  event.keycode = static_cast<guint16>(key.key.scancode);
  event.timestamp = key.key.time;
  if (!atk::notifyKeyListeners(&event)) applyKey(key.key);
}

// Empties the mailbox; false once the window has gone.
bool drain(Bridge& b) {
  std::deque<Item> items;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    items.swap(b.mailbox);
  }
  for (Item& item : items) {
    if (item.kind == Item::Stop) return false;
    if (item.kind == Item::Event) emit(item.event, item.status);
    if (item.kind == Item::Key) deliver(item.key);
  }
  return true;
}

// The bridge's context is GLib's default one, which nothing else in the
// process runs: at-spi2-atk 2.46 sets its bus connection and its first
// registration on that context inside atk_bridge_adaptor_init (before
// atk_bridge_set_event_context may be called: it needs the bridge set up),
// and takes the registration back with g_source_remove, which knows no other
// context. This thread owns the context from the start.
void serve(Bridge& b) {
  if (!g_main_context_acquire(b.context)) {
    b.open = false;
    return;
  }
  atk::installUtil(windowShown);
  atk::makeNodes();
  // May hang as long as the bus does (libdbus gives up after 25 s).
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    b.open = false;
    std::lock_guard<std::mutex> lock(b.mutex);
    b.mailbox.clear();
    return;
  }
  while (drain(b)) g_main_context_iteration(b.context, TRUE);
  atk_bridge_adaptor_cleanup();
}

// Drops an item into the mailbox and wakes the bridge's context when the
// mailbox was empty. False when the bridge takes no news.
bool send(Item item) {
  Bridge& b = bridge();
  if (!b.open.load()) return false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.mailbox.size() >= kMaxWaiting && item.kind != Item::Stop) return false;
    wake = b.mailbox.empty();
    b.mailbox.push_back(std::move(item));
  }
  if (wake) g_main_context_wakeup(b.context);
  return true;
}

// ---- Keys, as X names them ---------------------------------------------------------------

unsigned xModifiers(int mods) {
  unsigned state = 0;
  if (mods & GLFW_MOD_SHIFT) state |= ShiftMask;
  if (mods & GLFW_MOD_CAPS_LOCK) state |= LockMask;
  if (mods & GLFW_MOD_CONTROL) state |= ControlMask;
  if (mods & GLFW_MOD_ALT) state |= Mod1Mask;
  if (mods & GLFW_MOD_NUM_LOCK) state |= Mod2Mask;
  if (mods & GLFW_MOD_SUPER) state |= Mod4Mask;
  return state;
}

// The keysym of a key (GLFW's scancode is the X keycode) with its modifiers,
// and its text: the character when it types a visible one, else the keysym's
// name ("Tab", "KP_Enter").
KeyEvent readKey(Display* display, const AccessibleKey& key) {
  KeyEvent out;
  out.key = key;
  out.state = xModifiers(key.mods);
  XKeyEvent x{};
  x.type = key.action == GLFW_RELEASE ? KeyRelease : KeyPress;
  x.display = display;
  x.keycode = static_cast<unsigned>(key.scancode);
  x.state = out.state;
  KeySym keysym = NoSymbol;
  char latin1[8];
  XLookupString(&x, latin1, sizeof latin1, &keysym, nullptr);
  out.keysym = static_cast<unsigned>(keysym);
  gunichar character = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
    character = static_cast<gunichar>(keysym);
  else if ((keysym & 0xff000000) == 0x01000000)
    character = static_cast<gunichar>(keysym & 0x00ffffff);
  if (character && (g_unichar_isgraph(character) || (out.state & ControlMask))) {
    char utf8[8] = {};
    out.text.assign(utf8, static_cast<std::size_t>(g_unichar_to_utf8(character, utf8)));
  } else if (const char* name = XKeysymToString(keysym)) {
    out.text = name;
  }
  return out;
}

}  // namespace

void accessibilityStart(GLFWwindow*) {
  Bridge& b = bridge();
  Display* display = glfwGetX11Display();
  if (b.started || !display || !accessibilityBusAnnounced(display)) return;
  b.started = true;
  b.display = display;
  b.context = g_main_context_default();
  b.open = true;
  // Never joined: the process ends wherever the thread is.
  std::thread([&b] { serve(b); }).detach();
}

void accessibilityChanged(const AccessibleTree& tree, AccessibleEvent event) {
  send(Item{Item::Event, event, tree.status, {}});
}

void accessibilityStop() {
  if (send(Item{Item::Stop, AccessibleEvent::StatusChanged, {}, {}})) bridge().open = false;
}

bool accessibilityKey(const AccessibleKey& key) {
  Bridge& b = bridge();
  if (!b.open.load() || !atk::keyListenersRegistered()) return false;
  return send(Item{Item::Key, AccessibleEvent::StatusChanged, {}, readKey(b.display, key)});
}

}  // namespace gui::platform
