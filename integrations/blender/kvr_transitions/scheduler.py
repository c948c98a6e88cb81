"""Baking a strip again after its settings changed: at once when Blender
runs without a window (a script), else half a second after the last change,
so that dragging a slider runs kvr once."""
import bpy

DELAY_SECONDS = 0.5
_pending = set()  # (scene name, strip name)


def _owner(settings):
    scene = settings.id_data
    if scene is None or scene.sequence_editor is None:
        return None, None
    pointer = settings.as_pointer()
    for strip in scene.sequence_editor.sequences_all:
        if strip.kvr.as_pointer() == pointer:
            return scene, strip
    return scene, None


def _rebake(scene, strip):
    from . import bake
    try:
        warnings = bake.rebake(scene, strip)
    except Exception as error:  # shown on the strip's panel; the old pictures stay
        print("kvr: baking '%s' again failed: %s" % (strip.name, error))
        return
    for warning in warnings:
        print("kvr: colour management: " + warning)


def settings_changed(settings):
    scene, strip = _owner(settings)
    if strip is None:
        return
    if bpy.app.background:
        _rebake(scene, strip)
        return
    _pending.add((scene.name, strip.name))
    if bpy.app.timers.is_registered(run_pending):
        bpy.app.timers.unregister(run_pending)
    bpy.app.timers.register(run_pending, first_interval=DELAY_SECONDS)


def run_pending():
    jobs = list(_pending)
    _pending.clear()
    for scene_name, strip_name in jobs:
        scene = bpy.data.scenes.get(scene_name)
        editor = scene.sequence_editor if scene else None
        strip = editor.sequences_all.get(strip_name) if editor else None
        if strip is not None and strip.kvr.is_bake:
            _rebake(scene, strip)
    for window in bpy.context.window_manager.windows:
        for area in window.screen.areas:
            if area.type == 'SEQUENCE_EDITOR':
                area.tag_redraw()
    return None


def unregister():
    _pending.clear()
    if bpy.app.timers.is_registered(run_pending):
        bpy.app.timers.unregister(run_pending)
