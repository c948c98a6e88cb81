// An edit list: the clips of a join, one line each, and the transition
// from each clip to the next.
//
//   # clip         in-point     out-point    the transition to the next clip
//   intro.mp4      0            00:00:04.5   -d KVR9 --scene 5 --duration 1.5
//   "my clip.mov"  2            -            --duration 0.5 --audio-fade linear
//   color:black    -            2
//
// Fields are separated by spaces; a field in double quotes may hold
// spaces; '#' starts a comment. "-" is the clip's start or end. What
// follows the out-point are options of the transition to the next clip
// (settings, --preset, --frames or --duration, the sound's fade), and
// --audio-track N for the clip's own sound track. A relative file name,
// of a clip or of a file an option names (--preset, --background-tile,
// --background-clip), is taken from the list's folder.
#ifndef KVR_TOOLS_JOB_EDIT_LIST_H
#define KVR_TOOLS_JOB_EDIT_LIST_H

#include <optional>
#include <string>
#include <vector>

namespace kvrtool {

struct EditEntry {
    std::string clip;
    std::optional<std::string> in, out;  // as written
    std::vector<std::string> options;    // of the transition to the next clip
    int line = 0;                        // in the file, for messages
};

// Reads an edit list (at most 1 MiB, 10000 clips); Failure when it cannot
// be read, UsageError naming the line for one that is not right.
std::vector<EditEntry> readEditList(const std::string& path);

// The options an edit list's line may give.
bool editListOption(const std::string& name);

}  // namespace kvrtool

#endif
