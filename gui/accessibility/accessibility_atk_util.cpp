// AtkUtil of the updater: the root of its nodes, the toolkit's name, and the
// key event listeners through which the AT-SPI bridge hands the window's keys
// to a screen reader (at-spi2-core on X11 has no other way to them). The
// bridge's thread only, but for the flag that the UI thread reads.
#include <algorithm>
#include <atomic>
#include <vector>

#include "gui/accessibility/accessibility_atk.h"

namespace gui::platform::atk {

namespace {

struct KeyListener {
  guint id;
  AtkKeySnoopFunc function;
  gpointer data;
};

struct KeyListeners {
  std::vector<KeyListener> list;
  guint lastId = 0;
  std::atomic<bool> any{false};
  void (*onListening)() = nullptr;
};

KeyListeners& keyListeners() {
  static KeyListeners k;
  return k;
}

gboolean listening(gpointer) {
  if (keyListeners().onListening) keyListeners().onListening();
  return G_SOURCE_REMOVE;
}

guint addKeyListener(AtkKeySnoopFunc function, gpointer data) {
  KeyListeners& k = keyListeners();
  if (!function) return 0;
  // The bridge adds its other listeners (windows, states) right after.
  if (k.list.empty()) whenIdle(listening, G_PRIORITY_DEFAULT_IDLE);
  k.list.push_back(KeyListener{++k.lastId, function, data});
  k.any = true;
  return k.lastId;
}

void removeKeyListener(guint id) {
  KeyListeners& k = keyListeners();
  k.list.erase(std::remove_if(k.list.begin(), k.list.end(), [id](const KeyListener& l) { return l.id == id; }),
               k.list.end());
  k.any = !k.list.empty();
}

AtkObject* utilRoot() { return node(Kind::Application); }
const gchar* utilToolkitName() { return "Quorla"; }
const gchar* utilToolkitVersion() { return "1"; }

}  // namespace

void installUtil(void (*onListening)()) {
  keyListeners().onListening = onListening;
  AtkUtilClass* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = utilRoot;
  util->get_toolkit_name = utilToolkitName;
  util->get_toolkit_version = utilToolkitVersion;
  util->add_key_event_listener = addKeyListener;
  util->remove_key_event_listener = removeKeyListener;
}

bool keyListenersRegistered() { return keyListeners().any.load(); }

bool notifyKeyListeners(AtkKeyEventStruct* event) {
  // A listener may remove itself (or another) while it runs: a copy is walked.
  const std::vector<KeyListener> listeners = keyListeners().list;
  bool consumed = false;
  for (const KeyListener& l : listeners)
    if (l.function(event, l.data)) consumed = true;
  return consumed;
}

}  // namespace gui::platform::atk
