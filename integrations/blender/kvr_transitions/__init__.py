"""kvr transitions in Blender's video sequencer: select two overlapping
strips, choose a deliverable, scene and settings in the side bar's "KVR"
tab, and "Bake Transition" runs `kvr render` over their overlap into PNG
frames or a movie shown by a strip on top. Changing a baked strip's settings
bakes it again."""

bl_info = {
    "name": "KVR Transitions",
    "author": "kvr developers",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Video Sequencer > Sidebar > KVR",
    "description": "Bakes kvr's 3-D transitions between two overlapping strips",
    "category": "Sequencer",
}

if "bpy" in locals():
    import importlib
    for _module in (program, catalogue, geometry, colour, bake, scheduler, properties, ui):  # noqa: F821
        importlib.reload(_module)
else:
    from . import program, catalogue, geometry, colour, bake, scheduler, properties, ui

import bpy  # noqa: E402


def register():
    properties.register()
    ui.register()


def unregister():
    scheduler.unregister()
    ui.unregister()
    properties.unregister()
    catalogue.forget()
