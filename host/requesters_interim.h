// Stand-ins for the host services the panels call that the rest of the
// host provides (preview, host version, texture and scene requesters).
// All weak: the host's own definitions replace them when linked in.
#ifndef KVR_HOST_REQUESTERS_INTERIM_H
#define KVR_HOST_REQUESTERS_INTERIM_H

#include <cstdint>
#include <vector>

namespace kvrhost {
void setHostVersion(int32_t version);  // mainVersion(-1); default 697
void setPreviewResult(int32_t result); // opPreview; default 0
std::vector<int32_t> previewCalls();
}  // namespace kvrhost

#endif
