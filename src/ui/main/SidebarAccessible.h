#pragma once

namespace jm {

// Lets a screen reader reach the sidebar's section (the count, the search field and the sort menu)
// in order between System Energy and the applications, though the list places it among its rows.
// Installed once however often it is called.
void installSidebarAccessibleFactory();

} // namespace jm
