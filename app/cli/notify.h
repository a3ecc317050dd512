#pragma once

// Tells a service manager (systemd, Type=notify) what the headless program is doing.
// Without NOTIFY_SOCKET in the environment every call does nothing.
namespace ServiceNotify {
void Ready();
// Reloading the configuration; Ready() follows when done.
void Reloading();
void Stopping();
// A free-form status line shown by "systemctl status".
void Status(const char* text);
} // namespace ServiceNotify
