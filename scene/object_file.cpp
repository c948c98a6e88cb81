// Not built yet: no object file loads.
#include <cstring>

#include "scene/object_model.h"

namespace kvr {

int32_t loadObject(char*, ObjectModel*) { return 0; }
void clearObject(ObjectModel* model) { *model = ObjectModel{}; }

}  // namespace kvr
