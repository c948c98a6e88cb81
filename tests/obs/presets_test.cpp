#include "integrations/obs/presets.h"
