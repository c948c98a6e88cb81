/*
 * Defines plain storage only: the pointers start null, and setting the flag neither allocates nor
 * frees anything.
 */
#include "base/operator_state.h"

namespace kvr {

FieldImage* tileImage = nullptr;
FieldImage* tileImageAlt = nullptr;
int32_t supersampleSize = 4;

namespace {
bool prepared = false;
}  // namespace

bool isPrepared() { return prepared; }
void setPrepared(bool value) { prepared = value; }

}  // namespace kvr
