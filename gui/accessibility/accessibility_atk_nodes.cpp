// The ATK nodes of the window: their names, children, states and places,
// the bar's value and the button's action, all read from the tree that the UI
// thread last published. The bridge's thread only.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/accessibility/accessibility_atk.h"

namespace gui::platform::atk {

namespace {

// The class struct of every node type: adds nothing to AtkObjectClass, only gives the types
// registered below a class size.
struct NodeClass {
  AtkObjectClass parent;
};

// A name travels in every cache item the bridge sends: a message as large as
// a program is read through its text, the name holds its beginning.
constexpr std::size_t kMaxNameBytes = 64 * 1024;

// How many notification nodes the status bar holds; notificationFor reuses them in turn, so up to
// four recent statuses keep their own names.
constexpr int kNotifications = 4;

// The bridge thread's state: the nodes made by makeNodes, the strings handed out as names, and the
// last tree copied from the UI thread with the generation it was copied at.
struct Nodes {
  AtkObject* objects[static_cast<int>(Kind::Count)] = {};
  // get_name returns a pointer into these strings, so each stays valid until the same node is
  // asked for its name again.
  std::string names[static_cast<int>(Kind::Count)];  // what get_name returned last, per node
  AtkObject* notifications[kNotifications] = {};
  std::string notificationNames[kNotifications];
  // -1 before the first notification, so the first call to notificationFor uses slot 0.
  int lastNotification = -1;
  std::shared_ptr<const AccessibleTree> tree;
  unsigned generation = 0;
};

Nodes& nodes() {
  static Nodes n;
  return n;
}

// D-Bus refuses (and libdbus aborts on) strings that are not UTF-8; a name
// is made valid and cut at a character's edge.
std::string shortName(const std::string& text) {
  // Valid UTF-8 is copied as it is; only invalid input goes through g_utf8_make_valid, which
  // replaces the bad bytes and returns memory freed here.
  std::string valid = text;
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    valid = made;
    g_free(made);
  }
  if (valid.size() <= kMaxNameBytes) return valid;
  // The cut drops the character that holds the byte at the limit unless that character starts
  // exactly there: with the limit 65536 and a three-byte character at bytes 65535..65537, the
  // previous character start before 65537 is 65535, so the name keeps 65535 bytes.
  const char* end = g_utf8_find_prev_char(valid.data(), valid.data() + kMaxNameBytes + 1);
  return valid.substr(0, static_cast<std::size_t>(end - valid.data()));
}

const gchar* nodeName(AtkObject* object) {
  const Kind kind = kindOf(object);
  // A notification's name is the text notificationFor gave it, not anything in the tree.
  if (kind == Kind::Notification) return nodes().notificationNames[reinterpret_cast<Node*>(object)->slot].c_str();
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  std::string name;
  switch (kind) {
    case Kind::Application:
    case Kind::Frame: name = tree->windowName; break;
    case Kind::StatusLine: name = tree->status; break;
    case Kind::Bar:
    case Kind::StatusBar:
    case Kind::Notification: break;
    case Kind::Alert: if (tree->dialog) name = tree->dialog->heading; break;
    // Copies only a few bytes past the limit, never the whole message; shortName then brings it
    // back to the limit on a character's edge.
    case Kind::Message: if (tree->dialog) name = tree->dialog->message->substr(0, kMaxNameBytes + 4); break;
    case Kind::Button: if (tree->dialog) name = tree->dialog->button.name; break;
    case Kind::Count: break;
  }
  // Kept per kind so the returned pointer outlives this call.
  std::string& kept = nodes().names[static_cast<int>(kind)];
  kept = shortName(name);
  return kept.c_str();
}

// Computed from the current tree on every call: the alert is a child of the frame only while the
// dialog is up, and has children itself only then.
std::vector<AtkObject*> childrenOf(const AccessibleTree& tree, Kind kind) {
  switch (kind) {
    case Kind::Application: return {node(Kind::Frame)};
    case Kind::Frame:
      if (tree.dialog) return {node(Kind::StatusLine), node(Kind::Bar), node(Kind::StatusBar), node(Kind::Alert)};
      return {node(Kind::StatusLine), node(Kind::Bar), node(Kind::StatusBar)};
    case Kind::StatusBar: {
      const Nodes& n = nodes();
      return std::vector<AtkObject*>(std::begin(n.notifications), std::end(n.notifications));
    }
    case Kind::Alert:
      if (tree.dialog) return {node(Kind::Message), node(Kind::Button)};
      return {};
    default: return {};
  }
}

gint nodeChildCount(AtkObject* object) {
  return static_cast<gint>(childrenOf(*currentTree(), kindOf(object)).size());
}

AtkObject* nodeChild(AtkObject* object, gint index) {
  const std::vector<AtkObject*> children = childrenOf(*currentTree(), kindOf(object));
  if (index < 0 || index >= static_cast<gint>(children.size())) return nullptr;
  // ref_child hands its caller a reference of its own, hence the added ref.
  return ATK_OBJECT(g_object_ref(children[index]));
}

// The index is found among the parent's present children, so the alert answers -1 while no dialog
// is up.
gint nodeIndex(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  if (!parent) return -1;
  const std::vector<AtkObject*> siblings = childrenOf(*currentTree(), kindOf(parent));
  const auto at = std::find(siblings.begin(), siblings.end(), object);
  return at == siblings.end() ? -1 : static_cast<gint>(at - siblings.begin());
}

AtkStateSet* nodeStates(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  const Kind kind = kindOf(object);
  if (kind == Kind::Application) return set;
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  const bool inDialog = kind == Kind::Alert || kind == Kind::Message || kind == Kind::Button;
  // With the dialog gone its nodes still exist; DEFUNCT tells clients holding them that they are
  // no longer part of the window.
  if (inDialog && !tree->dialog) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING})
    atk_state_set_add_state(set, state);
  switch (kind) {
    case Kind::Frame:
      if (tree->active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
      break;
    case Kind::Bar: atk_state_set_add_state(set, ATK_STATE_HORIZONTAL); break;
    case Kind::Alert:
      atk_state_set_add_state(set, ATK_STATE_MODAL);
      // The dialog is the window the keys go to while it is up.
      if (tree->active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
      break;
    case Kind::StatusLine:
    case Kind::Message:
      atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
      if (kind == Kind::Message) atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
      break;
    case Kind::Button:
      atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
      // Safe to read: the check above returned already for a button without a dialog.
      if (tree->dialog->button.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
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

// ---- Value: the bar -------------------------------------------------------------------

void valueAndText(AtkValue*, gdouble* value, gchar** text) {
  // The value and its text come from the same snapshot; the text, owned by the caller, reads for
  // example "42%" for 42.
  const int percent = currentTree()->progress;
  if (value) *value = percent;
  if (text) *text = g_strdup_printf("%d%%", percent);
}
// The range matches AccessibleTree::progress, 0..100 in whole steps.
AtkRange* valueRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }
gdouble valueIncrement(AtkValue*) { return 1; }

// The GValue must be unset on entry; g_value_init gives it the double type before the number is
// stored.
void setDouble(GValue* value, double number) {
  g_value_init(value, G_TYPE_DOUBLE);
  g_value_set_double(value, number);
}
void valueCurrent(AtkValue*, GValue* value) { setDouble(value, currentTree()->progress); }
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

// ---- Action: the button ------------------------------------------------------------

// The press waits for an idle moment at low priority: the client's call is
// answered (the reply written) before the dismissal ends the process.
gboolean pressLater(gpointer) {
  pressDialogButton();
  return G_SOURCE_REMOVE;
}

// Only action 0 exists, and it fails while no dialog is up; otherwise the press is queued and the
// call answers TRUE at once.
gboolean actionDo(AtkAction*, gint index) {
  if (index != 0 || !currentTree()->dialog) return FALSE;
  whenIdle(pressLater, G_PRIORITY_LOW);
  return TRUE;
}
// One action, named "click" and bound to Space, the key that dismisses the dialog from the
// keyboard.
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

// ---- Component: every node's place ---------------------------------------------------

void componentExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  // One snapshot for both the node's bounds and the client area's origin, so the two cannot come
  // from different updates.
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  const AtkRectangle place = placeOf(*tree, boundsOf(*tree, kindOf(component)), coords);
  if (x) *x = place.x;
  if (y) *y = place.y;
  if (width) *width = place.width;
  if (height) *height = place.height;
}

gboolean componentFocus(AtkComponent* component) {
  // Only the button takes focus, and only while the dialog is up; the move itself runs later on
  // the UI thread through focusDialogButton.
  if (kindOf(component) != Kind::Button || !currentTree()->dialog) return FALSE;
  focusDialogButton();
  return TRUE;
}

// The dialog is modal: over the rest of the window.
AtkLayer componentLayer(AtkComponent* component) {
  // Only the frame is on the window layer; every other node, the alert included, answers the
  // widget layer.
  return kindOf(component) == Kind::Frame ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void componentInterfaceInit(gpointer iface, gpointer) {
  AtkComponentIface* component = static_cast<AtkComponentIface*>(iface);
  component->get_extents = componentExtents;
  component->grab_focus = componentFocus;
  component->get_layer = componentLayer;
}

// ---- Types ------------------------------------------------------------------------------

GType nodeType() {
  // Registered on the first call only. Node and NodeClass start with AtkObject and AtkObjectClass,
  // which lets reinterpret_cast turn any node into its Node.
  static GType type = g_type_register_static_simple(ATK_TYPE_OBJECT, "QuorlaAccessible", sizeof(NodeClass),
                                                    nodeClassInit, sizeof(Node), nullptr, GTypeFlags(0));
  return type;
}

// A type derived from the base node type, with each listed interface added along with the function
// that fills its table.
GType subtype(const char* name, std::initializer_list<std::pair<GType, GInterfaceInitFunc>> interfaces) {
  GType type = g_type_register_static_simple(nodeType(), name, sizeof(NodeClass), nullptr, sizeof(Node), nullptr,
                                             GTypeFlags(0));
  for (const auto& [iface, init] : interfaces) {
    const GInterfaceInfo info{init, nullptr, nullptr};
    g_type_add_interface_static(type, iface, &info);
  }
  return type;
}

// Kind and slot are set before atk_object_initialize so that anything asked of the node already
// finds them.
AtkObject* newNode(GType type, Kind kind, AtkRole role, AtkObject* parent, int slot = 0) {
  AtkObject* object = ATK_OBJECT(g_object_new(type, nullptr));
  reinterpret_cast<Node*>(object)->kind = kind;
  reinterpret_cast<Node*>(object)->slot = slot;
  atk_object_initialize(object, nullptr);
  object->role = role;
  if (parent) atk_object_set_parent(object, parent);
  // Notifications share one kind; their objects go into the notifications array, which makeNodes
  // fills.
  if (kind != Kind::Notification) nodes().objects[static_cast<int>(kind)] = object;
  return object;
}

}  // namespace

AtkObject* node(Kind kind) { return nodes().objects[static_cast<int>(kind)]; }
Kind kindOf(gpointer object) { return reinterpret_cast<Node*>(object)->kind; }

void whenIdle(GSourceFunc function, gint priority) {
  // Attached to the calling thread's default context, the bridge's own; the unref leaves the
  // context holding the source, and a callback returning G_SOURCE_REMOVE runs once.
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, priority);
  g_source_set_callback(idle, function, nullptr, nullptr);
  g_source_attach(idle, g_main_context_get_thread_default());
  g_source_unref(idle);
}

AtkObject* notificationFor(const std::string& text) {
  Nodes& n = nodes();
  // Slots turn round: -1, then 0, 1, 2, 3, 0, so each call overwrites the oldest notification's
  // name.
  n.lastNotification = (n.lastNotification + 1) % kNotifications;
  n.notificationNames[n.lastNotification] = shortName(text);
  return n.notifications[n.lastNotification];
}

std::shared_ptr<const AccessibleTree> currentTree() {
  Nodes& n = nodes();
  // Read before the copy: an update in between leaves the stored generation behind, and the next
  // call copies again.
  const unsigned generation = accessibleTreeGeneration();
  if (!n.tree || generation != n.generation) {
    n.generation = generation;
    // A shared, immutable snapshot: a caller holding it keeps the same tree even when a later call
    // replaces it here.
    n.tree = std::make_shared<const AccessibleTree>(accessibleTree());
  }
  return n.tree;
}

AccessibleBounds boundsOf(const AccessibleTree& tree, Kind kind) {
  switch (kind) {
    // The frame covers the whole client area from its own corner; placeOf adds the origin on
    // screen when asked for screen coordinates.
    case Kind::Frame: return AccessibleBounds{0, 0, tree.clientArea.width, tree.clientArea.height};
    case Kind::StatusLine:
    case Kind::StatusBar:
    case Kind::Notification: return tree.statusBounds;
    case Kind::Bar: return tree.barBounds;
    // Dialog nodes without a dialog report an empty rectangle.
    case Kind::Alert: return tree.dialog ? tree.dialog->bounds : AccessibleBounds{};
    case Kind::Message: return tree.dialog ? tree.dialog->messageBounds : AccessibleBounds{};
    case Kind::Button: return tree.dialog ? tree.dialog->button.bounds : AccessibleBounds{};
    default: return AccessibleBounds{};
  }
}

// Window coordinates are the frame's: the client area's, as X11 has no
// decorations of the program's own.
AtkRectangle placeOf(const AccessibleTree& tree, const AccessibleBounds& bounds, AtkCoordType coords) {
  const float originX = coords == ATK_XY_SCREEN ? tree.clientArea.x : 0;
  const float originY = coords == ATK_XY_SCREEN ? tree.clientArea.y : 0;
  // Floor for the left and top edges, ceiling for the right and bottom, so the whole rectangle is
  // covered: x 10.4 and width 20.3 give left 10 and right ceil(30.7) = 31, width 21.
  const int left = static_cast<int>(std::floor(originX + bounds.x));
  const int top = static_cast<int>(std::floor(originY + bounds.y));
  return AtkRectangle{left, top, static_cast<int>(std::ceil(originX + bounds.x + bounds.width)) - left,
                      static_cast<int>(std::ceil(originY + bounds.y + bounds.height)) - top};
}

void makeNodes() {
  // Registered once each; the window type adds AtkWindow with no table of its own.
  static const GType component = subtype("QuorlaAccessibleComponent", {{ATK_TYPE_COMPONENT, componentInterfaceInit}});
  static const GType text = subtype("QuorlaAccessibleText", {{ATK_TYPE_TEXT, textInterfaceInit},
                                                             {ATK_TYPE_COMPONENT, componentInterfaceInit}});
  static const GType value = subtype("QuorlaAccessibleValue", {{ATK_TYPE_VALUE, valueInterfaceInit},
                                                               {ATK_TYPE_COMPONENT, componentInterfaceInit}});
  static const GType window = subtype("QuorlaAccessibleWindow", {{ATK_TYPE_WINDOW, nullptr},
                                                                 {ATK_TYPE_COMPONENT, componentInterfaceInit}});
  static const GType button = subtype("QuorlaAccessibleButton", {{ATK_TYPE_ACTION, actionInterfaceInit},
                                                                 {ATK_TYPE_COMPONENT, componentInterfaceInit}});
  // Parents are made before their children so each child can be given its parent on creation.
  AtkObject* application = newNode(nodeType(), Kind::Application, ATK_ROLE_APPLICATION, nullptr);
  AtkObject* frame = newNode(window, Kind::Frame, ATK_ROLE_FRAME, application);
  newNode(text, Kind::StatusLine, ATK_ROLE_LABEL, frame);
  newNode(value, Kind::Bar, ATK_ROLE_PROGRESS_BAR, frame);
  // Inside a status bar a screen reader speaks a notification by its text
  // alone, without its role's name.
  AtkObject* statusBar = newNode(component, Kind::StatusBar, ATK_ROLE_STATUSBAR, frame);
  // Each notification carries its slot, which nodeName uses to find its text.
  for (int slot = 0; slot < kNotifications; ++slot)
    nodes().notifications[slot] = newNode(component, Kind::Notification, ATK_ROLE_NOTIFICATION, statusBar, slot);
  AtkObject* alert = newNode(window, Kind::Alert, ATK_ROLE_ALERT, frame);
  newNode(text, Kind::Message, ATK_ROLE_LABEL, alert);
  newNode(button, Kind::Button, ATK_ROLE_PUSH_BUTTON, alert);
}

}  // namespace gui::platform::atk
