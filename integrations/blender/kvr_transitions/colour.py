"""Blender's view transform between the baked pictures and the screen or
the rendered file. The default "Filmic" maps the sequencer's sRGB pictures
through a film-like curve, so a bake would not look (nor render) like the
transition kvr makes; "Standard" with no look, exposure 0 and gamma 1
shows them unchanged."""


def problems(scene):
    """What in the scene's colour management changes the pictures, in words."""
    view = scene.view_settings
    found = []
    if view.view_transform != 'Standard':
        found.append("view transform is %s, not Standard" % view.view_transform)
    if view.look != 'None':
        found.append("look is %s" % view.look)
    if view.exposure != 0.0:
        found.append("exposure is %g" % view.exposure)
    if view.gamma != 1.0:
        found.append("gamma is %g" % view.gamma)
    if view.use_curve_mapping:
        found.append("curves are on")
    if scene.display_settings.display_device != 'sRGB':
        found.append("display device is %s, not sRGB" % scene.display_settings.display_device)
    if scene.sequencer_colorspace_settings.name != 'sRGB':
        found.append("sequencer colour space is %s, not sRGB" % scene.sequencer_colorspace_settings.name)
    return found


def set_standard(scene):
    """Standard view, no look, exposure 0, gamma 1, no curves; the display
    device and the sequencer's colour space are the user's to choose and
    stay as they are (problems() still names them)."""
    view = scene.view_settings
    view.view_transform = 'Standard'
    view.look = 'None'
    view.exposure = 0.0
    view.gamma = 1.0
    view.use_curve_mapping = False
