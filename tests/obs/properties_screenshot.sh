#!/usr/bin/env bash
# A screenshot of the KVR9 transition's properties in OBS Studio itself:
# OBS under Xvfb (its own display on an abstract socket, a HOME and TMPDIR of
# its own) with the plug-in installed as a user plug-in there by cmake
# --install, a scene collection whose transition is "KVR9 3-D transition",
# and a Lua script (OBS's scripts tool) that opens the transition's
# properties; FFmpeg grabs the screen. Everything it starts ends with it.
#
#   tests/obs/properties_screenshot.sh BUILD_DIR OUTPUT.png
set -euo pipefail
build="$(cd "${1:?usage: properties_screenshot.sh BUILD_DIR OUTPUT.png}" && pwd)"
output="${2:?usage: properties_screenshot.sh BUILD_DIR OUTPUT.png}"
for program in obs Xvfb ffmpeg; do
    command -v "$program" >/dev/null || { echo "properties_screenshot: $program is not installed" >&2; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/kvrobsshot-XXXXXX")"
xvfb=""
obs=""
finish() {
    [[ -n "$obs" ]] && kill "$obs" 2>/dev/null && wait "$obs" 2>/dev/null || true
    [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

home="$work/home"
config="$home/.config/obs-studio"
mkdir -p "$config/basic/scenes" "$config/basic/profiles/Untitled" "$work/tmp"
(cd "$build/integrations/obs" && env -u XDG_CONFIG_HOME HOME="$home" cmake -DKVR_OBS_INSTALL_AS=user \
    -P cmake_install.cmake >"$work/install.log")

cat >"$config/global.ini" <<'INI'
[General]
FirstRun=true
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false

[Basic]
Profile=Untitled
ProfileDir=Untitled
SceneCollection=Untitled
SceneCollectionFile=Untitled

[OBSWebSocket]
FirstLoad=false
ServerEnabled=false
INI
printf '[General]\nName=Untitled\n\n[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\nOutputCY=720\n' \
    >"$config/basic/profiles/Untitled/basic.ini"
cat >"$work/open_properties.lua" <<'LUA'
obs = obslua
local opened = false
function open_properties()
    if opened then return end
    local transitions = obs.obs_frontend_get_transitions()
    for _, t in ipairs(transitions) do
        if obs.obs_source_get_id(t) == "kvr_kvr9_transition" then
            obs.obs_frontend_open_source_properties(t)
            opened = true
        end
    end
    obs.source_list_release(transitions)
    if opened then obs.remove_current_callback() end
end
function script_load(settings) obs.timer_add(open_properties, 3000) end
LUA
cat >"$config/basic/scenes/Untitled.json" <<JSON
{"name": "Untitled", "current_scene": "Camera", "current_program_scene": "Camera",
 "current_transition": "KVR9 3-D transition", "transition_duration": 2000,
 "scene_order": [{"name": "Camera"}, {"name": "Slides"}],
 "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Camera", "settings": {"custom_size": false, "id_counter": 0, "items": []}},
  {"id": "scene", "versioned_id": "scene", "name": "Slides", "settings": {"custom_size": false, "id_counter": 0, "items": []}}],
 "transitions": [{"id": "kvr_kvr9_transition", "name": "KVR9 3-D transition", "settings": {}}],
 "modules": {"scripts-tool": [{"path": "$work/open_properties.lua", "settings": {}}]}}
JSON

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -nolisten unix 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
[[ "$display" != ":" ]] || { echo "properties_screenshot: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

env -u XDG_CONFIG_HOME HOME="$home" TMPDIR="$work/tmp" DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 \
    QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: \
    obs --disable-shutdown-check --disable-updater >"$work/obs.log" 2>&1 &
obs=$!
# The properties window, titled after the transition, within a minute.
shown=""
for _ in $(seq 120); do
    if grep -q "kvr" "$work/obs.log" && DISPLAY="$display" xdotool search --name "KVR9 3-D transition" >/dev/null 2>&1; then
        shown=yes
        break
    fi
    kill -0 "$obs" 2>/dev/null || break
    sleep 0.5
done
[[ -n "$shown" ]] || { echo "properties_screenshot: no properties window" >&2; tail -30 "$work/obs.log" >&2; exit 1; }
window="$(DISPLAY="$display" xdotool search --name "KVR9 3-D transition" | tail -1)"
# Tall enough for every property, at the screen's top left.
DISPLAY="$display" xdotool windowsize "$window" 760 1000 windowmove "$window" 0 0
sleep 2
# The splitter under the preview dragged up, so that the properties show
# whole below a smaller preview.
eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$window")"
DISPLAY="$display" xdotool mousemove $((X + WIDTH / 2)) $((Y + 462)) mousedown 1 \
    mousemove $((X + WIDTH / 2)) $((Y + 300)) mousemove $((X + WIDTH / 2)) $((Y + 250)) mouseup 1 mousemove 0 0
sleep 2
# "Preview Transition" plays it in the preview (two seconds, set in the
# scene collection): grabbed part way.
DISPLAY="$display" xdotool mousemove $((X + 225)) $((Y + 878)) click 1 mousemove 0 0
sleep 0.9
eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$window")"
ffmpeg -v error -y -f x11grab -video_size 1600x1000 -i "$display" -frames:v 1 \
    -vf "crop=${WIDTH}:${HEIGHT}:${X}:${Y}" "$output"
echo "wrote $output (${WIDTH} x ${HEIGHT})"
