#pragma once
// What the Linux accessibility files share. The ATK objects live on the
// bridge's thread alone (accessibility_linux.cpp): every function here runs
// there.
//
// application
//   frame "Quorla Updater"           (AtkWindow: create / activate / deactivate)
//     label: the status line          (AtkText; its name is the text)
//     progress bar 0..100             (AtkValue)
//     status bar
//       notification × 4: the status  (one shown as each stage begins)
//     alert: the heading              (while the dialog is up; AtkWindow)
//       label: the whole message      (AtkText: the drawn lines)
//       push button                   (AtkAction "click", focus)
// Every node but the application has AtkComponent: its place on screen.
#include <atk/atk.h>

#include <memory>
#include <string>

#include "gui/accessibility/accessibility.h"

namespace gui::platform::atk {

enum class Kind { Application, Frame, StatusLine, Bar, StatusBar, Notification, Alert, Message, Button, Count };

struct Node {
  AtkObject parent;
  Kind kind;
  int slot;  // which notification
};

// ---- The nodes (accessibility_atk_nodes.cpp) ----------------------------------------

// Makes the nodes, once.
void makeNodes();
AtkObject* node(Kind kind);  // not for Kind::Notification
Kind kindOf(gpointer object);
// A notification that says `text` from now on, the oldest of a few: a
// screen reader reads each one's name after the fact, when a later status
// may already have come.
AtkObject* notificationFor(const std::string& text);
// The tree as the UI thread last published it; held, a snapshot stays whole
// while the UI thread goes on.
std::shared_ptr<const AccessibleTree> currentTree();
// Runs `function` once, at an idle moment of the bridge's context.
void whenIdle(GSourceFunc function, gint priority);
// A node's place in the tree's client area, and on screen or in the window.
AccessibleBounds boundsOf(const AccessibleTree& tree, Kind kind);
AtkRectangle placeOf(const AccessibleTree& tree, const AccessibleBounds& bounds, AtkCoordType coords);

// ---- Text (accessibility_atk_text.cpp) ----------------------------------------------

void textInterfaceInit(gpointer iface, gpointer data);

// ---- AtkUtil (accessibility_atk_util.cpp) -------------------------------------------

// The root and the toolkit's name, and the key event listeners. The bridge
// adds its key listener when it begins to pass events on (a client such as
// a screen reader listens): `onListening` runs then, from an idle moment.
void installUtil(void (*onListening)());
// Whether a key listener is registered. Any thread.
bool keyListenersRegistered();
// Hands a key to the listeners in turn: true when one consumed it.
bool notifyKeyListeners(AtkKeyEventStruct* event);

}  // namespace gui::platform::atk
