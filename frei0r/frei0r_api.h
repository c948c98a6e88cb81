// frei0r.h declares the plug-in entry points without C linkage guards;
// C++ code includes it through this header.
#ifndef KVR_FREI0R_FREI0R_API_H
#define KVR_FREI0R_FREI0R_API_H

extern "C" {
#include <frei0r.h>
}

#endif
