// A plain ustar archive of files, for downloading a PNG sequence as one file.
#ifndef KVR_TOOLS_STUDIO_TAR_WRITER_H
#define KVR_TOOLS_STUDIO_TAR_WRITER_H

#include <string>
#include <vector>

namespace kvrstudio {

// Writes `files` into the archive `path`, each as "<folder>/<its name>".
// Throws kvrtool::Failure when a file cannot be read or the archive written.
void writeTar(const std::string& path, const std::vector<std::string>& files, const std::string& folder);

}  // namespace kvrstudio

#endif
