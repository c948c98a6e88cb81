// Set-up, tear-down and install. Not built yet: set-up refuses.
#include "operator/actions.h"

namespace kvr {

int32_t setUp(const OperatorContext&) { return -1; }
int32_t tearDown() { return 0; }
int32_t install() { return 0; }

}  // namespace kvr
