// The C locale as an object, for the *_l conversions: numbers parse and print with a
// decimal point whatever the process locale is, without ever changing it.
#pragma once

#include <locale.h>

// Made on first use and kept for the process.
locale_t CLocale();
