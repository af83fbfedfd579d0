#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jm::platform {

// How desktops name the systemd units they start applications in. A launcher (the desktop, or
// Flatpak) puts each application it starts into a unit whose name carries the application's desktop
// entry id, with every "-" inside the id written as "\x2d":
//
//   app[-LAUNCHER]-ID-RANDOM.scope      (GNOME, KDE, Flatpak: a process started by the launcher)
//   app[-LAUNCHER]-ID[@RANDOM].service  (a unit started on demand)
//   app-ID.slice                        (a group of the application's units)
//   snap.NAME.APP-UUID.scope            (Snap; the entry id is NAME_APP)
//
// Launchers that do not escape the dashes of an id exist too, so a name can be read in more than
// one way; every reading is offered and the installed entries decide.

// The desktop entry ids (without ".desktop") a unit name may stand for, the likeliest first; empty
// when the name is no application's unit. Every id is valid UTF-8 and holds no "/" or control
// character, however the name was escaped.
std::vector<std::string> applicationIdsOfUnit(std::string_view unitName);

// The components of a control-group path that name units, nearest first.
std::vector<std::string> unitsOnControlGroupPath(std::string_view path);

} // namespace jm::platform
