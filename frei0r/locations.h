// Where an adapter finds the deliverables and the scene library.
//
// In the build tree, the build's own folders (as for every tool of the
// build). Installed, relative to the adapters' shared library: the
// deliverables beside it (lib/kvr) and the scene library in the data folder
// (share/kvr), so an installed tree can be moved as a whole. KVR_PLUGIN_DIR
// and HXHOME, when set and not empty, always win.
#ifndef KVR_FREI0R_LOCATIONS_H
#define KVR_FREI0R_LOCATIONS_H

#include <string>

namespace kvrf0r {

// The folder of the library that holds this code (the adapters' shared
// library), or "" when it cannot be found.
std::string ownLibraryFolder();

// True when this library is the build tree's, not an installed copy.
bool runsFromBuildTree();

// What Plugin::load gets for the deliverable `name` ("KVR9"): the name
// alone (the host then looks in KVR_PLUGIN_DIR or the build's folder), or
// the installed file's path.
std::string pluginToLoad(const std::string& name);

// The scene library's root that HXHOME gets when it is unset: the build's
// or the installed one.
std::string defaultSceneRoot();

}  // namespace kvrf0r

#endif
