// The accessibility tree on Linux: ATK objects that read the portable tree,
// offered to AT-SPI clients (Orca, ...) by the AT-SPI bridge, without GTK.
//
// application
//   frame "Quorla Updater"           (AtkWindow: create / activate)
//     label: the status line          (AtkText; its name is the text)
//     progress bar 0..100             (AtkValue)
//     alert: the heading              (while the dialog is up)
//       label: the whole message      (AtkText)
//       push button                   (AtkAction "click", AtkComponent focus)
//
// The bridge talks D-Bus through GLib's default main context, which the UI
// thread serves in waitForEvents: one poll over the X connection and the
// context's descriptors, so an idle window stays asleep. Without an
// accessibility bus nothing of this starts and the loop sleeps in GLFW as
// before.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/accessibility.h"
#include "system/system.h"

// GLFW's X11 accessor, declared here: glfw3native.h would pull in the
// headers of every X extension GLFW uses.
extern "C" Display* glfwGetX11Display(void);

namespace gui::platform {

namespace {

// ---- The nodes --------------------------------------------------------------------

enum class Kind { Application, Frame, StatusLine, Bar, Alert, Message, Button, Count };

struct Node {
  AtkObject parent;
  Kind kind;
};
struct NodeClass {
  AtkObjectClass parent;
};

// A name travels in every cache item the bridge sends: a message as large as
// a program is read through its text, the name holds its beginning.
constexpr std::size_t kMaxNameBytes = 64 * 1024;

// D-Bus refuses (and libdbus aborts on) strings that are not UTF-8: every text
// from the tree is made valid first. Valid text, the usual case, is not copied.
struct ValidText {
  std::shared_ptr<const std::string> source;  // what the tree held
  std::shared_ptr<const std::string> text;    // valid UTF-8
  glong characters = 0;
};

std::shared_ptr<const std::string> validUtf8(std::shared_ptr<const std::string> text) {
  if (g_utf8_validate_len(text->data(), text->size(), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
  auto copy = std::make_shared<const std::string>(valid);
  g_free(valid);
  return copy;
}

struct AtSpiState {
  bool active = false;  // the bridge is up: the loop serves GLib
  GLFWwindow* window = nullptr;
  Display* display = nullptr;
  AtkObject* nodes[static_cast<int>(Kind::Count)] = {};
  std::string names[static_cast<int>(Kind::Count)];  // what get_name returned last, per node
  AccessibleTree tree;  // the last copy read
  ValidText status, message;
};

// Whether the loop sleeps in GLib's poll; read by the threads that wake it.
std::atomic<bool> bridgeServed{false};

AtSpiState& atSpi() {
  static AtSpiState state;
  return state;
}

AtkObject* node(Kind kind) { return atSpi().nodes[static_cast<int>(kind)]; }
Kind kindOf(gpointer object) { return reinterpret_cast<Node*>(object)->kind; }

const AccessibleTree& currentTree() {
  AtSpiState& l = atSpi();
  l.tree = accessibleTree();
  return l.tree;
}

const ValidText& validText(ValidText& cache, const std::shared_ptr<const std::string>& source) {
  if (cache.source != source) {
    cache.source = source;
    cache.text = source ? validUtf8(source) : std::make_shared<const std::string>();
    cache.characters = g_utf8_strlen(cache.text->data(), static_cast<gssize>(cache.text->size()));
  }
  return cache;
}

// The text a label node shows, valid UTF-8.
const ValidText& nodeText(Kind kind) {
  AtSpiState& l = atSpi();
  const AccessibleTree& tree = currentTree();
  if (kind == Kind::Message)
    return validText(l.message, tree.dialog ? tree.dialog->message : nullptr);
  if (!l.status.source || *l.status.source != tree.status)
    return validText(l.status, std::make_shared<const std::string>(tree.status));
  return l.status;
}

std::string shortName(const std::string& text) {
  std::shared_ptr<const std::string> valid = validUtf8(std::make_shared<const std::string>(text));
  if (valid->size() <= kMaxNameBytes) return *valid;
  const char* end = g_utf8_find_prev_char(valid->data(), valid->data() + kMaxNameBytes + 1);
  return valid->substr(0, static_cast<std::size_t>(end - valid->data()));
}

const gchar* nodeName(AtkObject* object) {
  const Kind kind = kindOf(object);
  const AccessibleTree& tree = currentTree();
  std::string name;
  switch (kind) {
    case Kind::Application:
    case Kind::Frame: name = tree.windowName; break;
    case Kind::StatusLine: name = tree.status; break;
    case Kind::Bar: break;
    case Kind::Alert: if (tree.dialog) name = tree.dialog->heading; break;
    case Kind::Message: if (tree.dialog) name = tree.dialog->message->substr(0, kMaxNameBytes + 4); break;
    case Kind::Button: if (tree.dialog) name = tree.dialog->button.name; break;
    case Kind::Count: break;
  }
  std::string& kept = atSpi().names[static_cast<int>(kind)];
  kept = shortName(name);
  return kept.c_str();
}

std::vector<Kind> childrenOf(Kind kind) {
  const AccessibleTree& tree = currentTree();
  switch (kind) {
    case Kind::Application: return {Kind::Frame};
    case Kind::Frame:
      if (tree.dialog) return {Kind::StatusLine, Kind::Bar, Kind::Alert};
      return {Kind::StatusLine, Kind::Bar};
    case Kind::Alert:
      if (tree.dialog) return {Kind::Message, Kind::Button};
      return {};
    default: return {};
  }
}

gint nodeChildCount(AtkObject* object) { return static_cast<gint>(childrenOf(kindOf(object)).size()); }

AtkObject* nodeChild(AtkObject* object, gint index) {
  const std::vector<Kind> children = childrenOf(kindOf(object));
  if (index < 0 || index >= static_cast<gint>(children.size())) return nullptr;
  return ATK_OBJECT(g_object_ref(node(children[index])));
}

gint nodeIndex(AtkObject* object) {
  const Kind kind = kindOf(object);
  AtkObject* parent = atk_object_get_parent(object);
  if (!parent) return -1;
  const std::vector<Kind> siblings = childrenOf(kindOf(parent));
  const auto at = std::find(siblings.begin(), siblings.end(), kind);
  return at == siblings.end() ? -1 : static_cast<gint>(at - siblings.begin());
}

AtkStateSet* nodeStates(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  const Kind kind = kindOf(object);
  if (kind == Kind::Application) return set;
  const AccessibleTree& tree = currentTree();
  const bool inDialog = kind == Kind::Alert || kind == Kind::Message || kind == Kind::Button;
  if (inDialog && !tree.dialog) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING})
    atk_state_set_add_state(set, state);
  switch (kind) {
    case Kind::Frame: atk_state_set_add_state(set, ATK_STATE_ACTIVE); break;
    case Kind::Bar: atk_state_set_add_state(set, ATK_STATE_HORIZONTAL); break;
    case Kind::Alert: atk_state_set_add_state(set, ATK_STATE_MODAL); break;
    case Kind::StatusLine:
    case Kind::Message:
      atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
      if (kind == Kind::Message) atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
      break;
    case Kind::Button:
      atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
      if (tree.dialog->button.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
      break;
    default: break;
  }
  return set;
}

void nodeClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = nodeName;
  atk->get_n_children = nodeChildCount;
  atk->ref_child = nodeChild;
  atk->get_index_in_parent = nodeIndex;
  atk->ref_state_set = nodeStates;
}

// ---- Text: the status line and the message ------------------------------------------

gint textLength(AtkText* text) { return static_cast<gint>(nodeText(kindOf(text)).characters); }

// The bytes of the characters [start, end) of a valid text; end -1: to the end.
gchar* textRange(const ValidText& t, gint start, gint end) {
  const glong count = t.characters;
  if (end < 0 || end > count) end = static_cast<gint>(count);
  start = std::clamp<gint>(start, 0, end);
  const char* begin = g_utf8_offset_to_pointer(t.text->data(), start);
  const char* stop = g_utf8_offset_to_pointer(begin, end - start);
  return g_strndup(begin, static_cast<gsize>(stop - begin));
}

gchar* textGet(AtkText* text, gint start, gint end) { return textRange(nodeText(kindOf(text)), start, end); }

gunichar textCharacter(AtkText* text, gint offset) {
  const ValidText& t = nodeText(kindOf(text));
  if (offset < 0 || offset >= t.characters) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(t.text->data(), offset));
}

// The character at an offset, or the line (up to a line break) holding it:
// what a reader asks of a read-only text. Words and sentences are read as
// their line.
gchar* textSegment(const ValidText& t, gint offset, bool character, gint* start, gint* end) {
  *start = *end = 0;
  if (offset < 0 || offset > t.characters) return g_strdup("");
  if (character) {
    *start = offset;
    *end = static_cast<gint>(std::min<glong>(offset + 1, t.characters));
    return textRange(t, *start, *end);
  }
  const char* data = t.text->data();
  const char* at = g_utf8_offset_to_pointer(data, offset);
  const char* lineStart = at;
  while (lineStart > data && lineStart[-1] != '\n') --lineStart;
  const char* lineEnd = at;
  const char* textEnd = data + t.text->size();
  while (lineEnd < textEnd && *lineEnd != '\n') ++lineEnd;
  if (lineEnd < textEnd) ++lineEnd;  // the line keeps its break
  *start = static_cast<gint>(g_utf8_pointer_to_offset(data, lineStart));
  *end = static_cast<gint>(g_utf8_pointer_to_offset(data, lineEnd));
  return g_strndup(lineStart, static_cast<gsize>(lineEnd - lineStart));
}

gchar* textAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  return textSegment(nodeText(kindOf(text)), offset, boundary == ATK_TEXT_BOUNDARY_CHAR, start, end);
}

gchar* textStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  return textSegment(nodeText(kindOf(text)), offset, granularity == ATK_TEXT_GRANULARITY_CHAR, start, end);
}

gint textCaret(AtkText*) { return 0; }
gint textSelections(AtkText*) { return 0; }

void textInterfaceInit(gpointer iface, gpointer) {
  AtkTextIface* text = static_cast<AtkTextIface*>(iface);
  text->get_text = textGet;
  text->get_character_count = textLength;
  text->get_character_at_offset = textCharacter;
  text->get_text_at_offset = textAtOffset;
  text->get_string_at_offset = textStringAtOffset;
  text->get_caret_offset = textCaret;
  text->get_n_selections = textSelections;
}

// ---- Value: the bar -------------------------------------------------------------------

void valueAndText(AtkValue*, gdouble* value, gchar** text) {
  const int percent = currentTree().progress;
  if (value) *value = percent;
  if (text) *text = g_strdup_printf("%d%%", percent);
}
AtkRange* valueRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }
gdouble valueIncrement(AtkValue*) { return 1; }

void setDouble(GValue* value, double number) {
  g_value_init(value, G_TYPE_DOUBLE);
  g_value_set_double(value, number);
}
void valueCurrent(AtkValue*, GValue* value) { setDouble(value, currentTree().progress); }
void valueMinimum(AtkValue*, GValue* value) { setDouble(value, 0); }
void valueMaximum(AtkValue*, GValue* value) { setDouble(value, 100); }
void valueStep(AtkValue*, GValue* value) { setDouble(value, 1); }

void valueInterfaceInit(gpointer iface, gpointer) {
  AtkValueIface* value = static_cast<AtkValueIface*>(iface);
  value->get_value_and_text = valueAndText;
  value->get_range = valueRange;
  value->get_increment = valueIncrement;
  // Older clients and bridges still read these.
  value->get_current_value = valueCurrent;
  value->get_minimum_value = valueMinimum;
  value->get_maximum_value = valueMaximum;
  value->get_minimum_increment = valueStep;
}

// ---- Action and focus: the button ----------------------------------------------------

// The press waits for an idle moment at low priority: the client's call is
// answered (the reply written) before the dismissal ends the process.
gboolean pressLater(gpointer) {
  pressDialogButton();
  return G_SOURCE_REMOVE;
}

gboolean actionDo(AtkAction*, gint index) {
  if (index != 0 || !currentTree().dialog) return FALSE;
  g_idle_add_full(G_PRIORITY_LOW, pressLater, nullptr, nullptr);
  return TRUE;
}
gint actionCount(AtkAction*) { return 1; }
const gchar* actionName(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }
const gchar* actionKey(AtkAction*, gint index) { return index == 0 ? "space" : nullptr; }

void actionInterfaceInit(gpointer iface, gpointer) {
  AtkActionIface* action = static_cast<AtkActionIface*>(iface);
  action->do_action = actionDo;
  action->get_n_actions = actionCount;
  action->get_name = actionName;
  action->get_localized_name = actionName;
  action->get_keybinding = actionKey;
}

// The window's rectangle for the frame and, for want of finer geometry, for
// the button; screen coordinates.
void componentExtents(AtkComponent*, gint* x, gint* y, gint* width, gint* height, AtkCoordType) {
  *x = *y = *width = *height = 0;
  if (GLFWwindow* window = atSpi().window) {
    glfwGetWindowPos(window, x, y);
    glfwGetWindowSize(window, width, height);
  }
}

gboolean componentFocus(AtkComponent* component) {
  if (kindOf(component) != Kind::Button || !currentTree().dialog) return FALSE;
  focusDialogButton();
  return TRUE;
}

void componentInterfaceInit(gpointer iface, gpointer) {
  AtkComponentIface* component = static_cast<AtkComponentIface*>(iface);
  component->get_extents = componentExtents;
  component->grab_focus = componentFocus;
}

// ---- Types ------------------------------------------------------------------------------

GType nodeType() {
  static GType type = g_type_register_static_simple(ATK_TYPE_OBJECT, "QuorlaAccessible", sizeof(NodeClass),
                                                    nodeClassInit, sizeof(Node), nullptr, GTypeFlags(0));
  return type;
}

GType subtype(const char* name, std::initializer_list<std::pair<GType, GInterfaceInitFunc>> interfaces) {
  GType type = g_type_register_static_simple(nodeType(), name, sizeof(NodeClass), nullptr, sizeof(Node), nullptr,
                                             GTypeFlags(0));
  for (const auto& [iface, init] : interfaces) {
    const GInterfaceInfo info{init, nullptr, nullptr};
    g_type_add_interface_static(type, iface, &info);
  }
  return type;
}

AtkObject* newNode(GType type, Kind kind, AtkRole role, AtkObject* parent) {
  AtkObject* object = ATK_OBJECT(g_object_new(type, nullptr));
  reinterpret_cast<Node*>(object)->kind = kind;
  atk_object_initialize(object, nullptr);
  object->role = role;
  if (parent) atk_object_set_parent(object, parent);
  atSpi().nodes[static_cast<int>(kind)] = object;
  return object;
}

void makeNodes() {
  static const GType text = subtype("QuorlaAccessibleText", {{ATK_TYPE_TEXT, textInterfaceInit}});
  static const GType value = subtype("QuorlaAccessibleValue", {{ATK_TYPE_VALUE, valueInterfaceInit}});
  static const GType frame = subtype("QuorlaAccessibleFrame",
                                     {{ATK_TYPE_WINDOW, nullptr}, {ATK_TYPE_COMPONENT, componentInterfaceInit}});
  static const GType button = subtype("QuorlaAccessibleButton", {{ATK_TYPE_ACTION, actionInterfaceInit},
                                                                 {ATK_TYPE_COMPONENT, componentInterfaceInit}});
  AtkObject* application = newNode(nodeType(), Kind::Application, ATK_ROLE_APPLICATION, nullptr);
  AtkObject* window = newNode(frame, Kind::Frame, ATK_ROLE_FRAME, application);
  newNode(text, Kind::StatusLine, ATK_ROLE_LABEL, window);
  newNode(value, Kind::Bar, ATK_ROLE_PROGRESS_BAR, window);
  AtkObject* alert = newNode(nodeType(), Kind::Alert, ATK_ROLE_ALERT, window);
  newNode(text, Kind::Message, ATK_ROLE_LABEL, alert);
  newNode(button, Kind::Button, ATK_ROLE_PUSH_BUTTON, alert);
}

AtkObject* utilRoot() { return node(Kind::Application); }
const gchar* utilToolkitName() { return "Quorla"; }
const gchar* utilToolkitVersion() { return "1"; }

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

void emitStateChange(Kind kind, AtkStateType state, bool on) {
  atk_object_notify_state_change(node(kind), state, on ? TRUE : FALSE);
}

}  // namespace

void accessibilityStart(GLFWwindow* window) {
  AtSpiState& l = atSpi();
  Display* display = glfwGetX11Display();
  if (l.active || !display || !accessibilityBusAnnounced(display)) return;
  l.window = window;
  l.display = display;
  makeNodes();
  AtkUtilClass* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = utilRoot;
  util->get_toolkit_name = utilToolkitName;
  util->get_toolkit_version = utilToolkitVersion;
  if (!g_main_context_acquire(g_main_context_default())) return;
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    g_main_context_release(g_main_context_default());
    return;
  }
  l.active = true;
  bridgeServed = true;
  g_signal_emit_by_name(node(Kind::Frame), "create");
  g_signal_emit_by_name(node(Kind::Frame), "activate");
}

void accessibilityChanged(const AccessibleTree&, AccessibleEvent event) {
  AtSpiState& l = atSpi();
  if (!l.active) return;
  switch (event) {
    case AccessibleEvent::StatusChanged: g_object_notify(G_OBJECT(node(Kind::StatusLine)), "accessible-name"); break;
    case AccessibleEvent::ProgressChanged: g_object_notify(G_OBJECT(node(Kind::Bar)), "accessible-value"); break;
    case AccessibleEvent::DialogShown:
      g_signal_emit_by_name(node(Kind::Frame), "children-changed::add", 2, node(Kind::Alert));
      emitStateChange(Kind::Alert, ATK_STATE_SHOWING, true);
      break;
    case AccessibleEvent::ButtonFocused: emitStateChange(Kind::Button, ATK_STATE_FOCUSED, true); break;
    case AccessibleEvent::DialogClosed:
      g_signal_emit_by_name(node(Kind::Frame), "children-changed::remove", 2, node(Kind::Alert));
      break;
  }
}

void accessibilityStop() {
  AtSpiState& l = atSpi();
  if (!l.active) return;
  atk_bridge_adaptor_cleanup();
  g_main_context_release(g_main_context_default());
  l.active = false;
  bridgeServed = false;
}

void waitForEvents(double timeout) {
  AtSpiState& l = atSpi();
  if (!l.active) {
    if (timeout < 0)
      glfwWaitEvents();
    else
      glfwWaitEventsTimeout(timeout);
    return;
  }
  GMainContext* context = g_main_context_default();
  gint priority = 0;
  const bool ready = g_main_context_prepare(context, &priority);
  std::vector<GPollFD> fds(8);
  gint contextTimeout = -1;
  gint count = g_main_context_query(context, priority, &contextTimeout, fds.data(), static_cast<gint>(fds.size()));
  if (count > static_cast<gint>(fds.size())) {
    fds.resize(static_cast<std::size_t>(count));
    count = g_main_context_query(context, priority, &contextTimeout, fds.data(), count);
  }
  fds.resize(static_cast<std::size_t>(count));
  const std::size_t glibCount = fds.size();
  // The X connection last; events Xlib has already read come first.
  fds.push_back(GPollFD{ConnectionNumber(l.display), G_IO_IN, 0});
  int waitMs = timeout < 0 ? -1 : static_cast<int>(std::ceil(timeout * 1000));
  if (contextTimeout >= 0) waitMs = waitMs < 0 ? contextTimeout : std::min(waitMs, contextTimeout);
  if (ready || XPending(l.display) > 0) waitMs = 0;
  g_poll(fds.data(), static_cast<guint>(fds.size()), waitMs);
  if (g_main_context_check(context, priority, fds.data(), static_cast<gint>(glibCount)))
    g_main_context_dispatch(context);
  glfwPollEvents();
}

void wakeEventLoop() {
  glfwPostEmptyEvent();
  // While the bridge is served the loop sleeps in GLib's poll, which does not
  // watch GLFW's wake-up pipe: GLib's own wake-up reaches it.
  if (bridgeServed.load()) g_main_context_wakeup(g_main_context_default());
}

}  // namespace gui::platform
