#pragma once

// The names that the server and the control panel share: the instance lock, the control
// messages and the server's command-line switches.
namespace ControlNames {

inline constexpr char LockName[] = "pellmar";

// The control messages travel as D-Bus signals with these path and interface; the member is
// the message name.
inline constexpr char BusPath[] = "/";
inline constexpr char BusInterface[] = "org.pellmar.Control";

inline constexpr char Show[] = "lpdshow";
inline constexpr char Down[] = "lpddown";
inline constexpr char Protect[] = "lpdprot";
inline constexpr char Unprotect[] = "lpduprot";

inline constexpr char SwitchOpen[] = "open";
inline constexpr char SwitchHide[] = "hide";
inline constexpr char SwitchProtect[] = "protect";

} // namespace ControlNames
