// Where the plug-ins and the sample library are: beside an installed kvr
// (PREFIX/bin/kvr with PREFIX/lib/kvr and PREFIX/share/kvr), else the
// build tree's. $KVR_PLUGIN_DIR and $HXHOME still choose others.
#ifndef KVR_TOOLS_JOB_PATHS_H
#define KVR_TOOLS_JOB_PATHS_H

#include <string>

namespace kvrtool {

// The data root kvr uses when the environment names none.
std::string defaultDataRoot();
// True when the plug-ins and the data root are an installation's rather
// than the build's.
bool runningInstalled();

// Lets the host's plug-in loader see the installed plug-ins when
// $KVR_PLUGIN_DIR is not set. Called once at start.
void useInstalledPlugins();

}  // namespace kvrtool

#endif
