#pragma once
// Texts of vrdmon's windows that the resource script of the Windows program needs as
// well as the code: plain macros, the product's version taken from the build.
#include "tz3/version.h"

// Caption of both windows' templates, and of a programmer window created at start-up.
#define VRDMON_CAPTION "veq.zentrill usb firmware programmer FW " TZ3_VERSION_STRING
