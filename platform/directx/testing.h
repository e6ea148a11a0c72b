// A fresh platform for tests: resets every subsystem at once.
#pragma once

// Back to a fresh headless platform: no windows, classes, messages, drops or input; the
// default display description; counters and injected failures cleared; the registry
// re-seeded from KORVEL_REFRAST; no frame limit, capture, script or summary line. Objects
// the caller still holds (DirectInput, DirectDraw) and the raster observer
// (raster_observer.h) are left alone.
void PlatformTestReset();
