#include "integrations/obs/live_renderer.h"
