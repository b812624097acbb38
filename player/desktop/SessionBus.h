#pragma once

// Whether the desktop session has a message bus to talk to: DBUS_SESSION_BUS_ADDRESS is set,
// or the user bus socket $XDG_RUNTIME_DIR/bus exists. Without either the player does not
// connect at all: the bus library would otherwise start a bus of its own for the X display
// (autolaunch), which nothing on the desktop listens to and which outlives the player.
// Qt-free.

namespace qrv {

bool SessionBusConfigured();

} // namespace qrv
