#pragma once
#include <QString>

namespace testsupport {

// A private message bus, started before the first test and ended after the last, with
// DBUS_SYSTEM_BUS_ADDRESS pointing at it (QDBusConnection::systemBus() stays bound to the
// first bus it meets, so there is one bus per test program). On it runs fake_systemd, a
// stand-in for systemd's manager with a few units (see fake_systemd.cpp).

// Starts a fresh fake, every unit in its first state; false with the reason when the bus
// or the fake cannot be started (the caller skips).
bool StartFakeSystemd(QString* error);
// Ends the fake and leaves the bus: systemd is then missing from it.
void StopFakeSystemd();

} // namespace testsupport
