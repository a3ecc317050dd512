#include "cli/notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

namespace ServiceNotify {

void Ready() {
    sd_notify(0, "READY=1");
}

void Reloading() {
    // Newer service managers match the reload to its request by the monotonic time.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu",
               static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + now.tv_nsec / 1000);
}

void Stopping() {
    sd_notify(0, "STOPPING=1");
}

void Status(const char* text) {
    sd_notifyf(0, "STATUS=%s", text);
}

} // namespace ServiceNotify
