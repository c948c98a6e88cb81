// Rendering one field. Not built yet: every field is refused.
#include "operator/actions.h"

namespace kvr {

int32_t renderField(const OperatorContext&) { return -1; }

}  // namespace kvr
