#pragma once

class QListView;

namespace jm {

// Lets a screen reader reach the sidebar's section (the count, the search field and the sort menu),
// which the list places among its rows, just before the list; and gives the list's rows their real
// state (a disabled row, the chosen one) and a press that does what a click does. Installed once
// however often it is called.
void installSidebarAccessibleFactory();

// Tells a running screen reader that a row's enabled or chosen state changed where the list's own
// selection does not show it (System Energy while the window failed to load).
void announceSidebarRowState(QListView* list, int row);

} // namespace jm
