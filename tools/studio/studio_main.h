// `kvr studio`: its command line and its life from start to Ctrl-C.
#ifndef KVR_TOOLS_STUDIO_STUDIO_MAIN_H
#define KVR_TOOLS_STUDIO_STUDIO_MAIN_H

#include <string>
#include <vector>

namespace kvrstudio {

int runStudio(const std::vector<std::string>& args);

}  // namespace kvrstudio

#endif
