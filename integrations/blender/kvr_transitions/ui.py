"""The sequencer's side-bar panel (tab "KVR") and its operators."""
import bpy

from . import bake, catalogue, colour, geometry, program

_ERRORS = (bake.BakeError, geometry.GeometryError, program.ProgramError, catalogue.CatalogueError)


def _selected_pair(context):
    editor = context.scene.sequence_editor
    if editor is None:
        return None
    chosen = [s for s in editor.sequences if s.select and not s.kvr.is_bake]
    return chosen if len(chosen) == 2 else None


def _active_bake(context):
    editor = context.scene.sequence_editor
    strip = editor.active_strip if editor else None
    return strip if strip is not None and strip.kvr.is_bake else None


def _report_warnings(operator, warnings):
    for warning in warnings:
        operator.report({'WARNING'}, "The pictures are changed on screen and in renders: " + warning)


def _pair_label(layout, first_name, second_name):
    layout.label(text="%s  >  %s" % (first_name, second_name), icon='SEQ_STRIP_DUPLICATE')


class SEQUENCER_OT_kvr_bake(bpy.types.Operator):
    """Bake a kvr transition over the overlap of the two selected strips into a strip on top"""
    bl_idname = "sequencer.kvr_bake"
    bl_label = "Bake Transition"
    bl_options = {'REGISTER', 'UNDO'}

    @classmethod
    def poll(cls, context):
        return _selected_pair(context) is not None

    def execute(self, context):
        scene = context.scene
        first, second = _selected_pair(context)
        context.window_manager.progress_begin(0, 1)
        try:
            strip, warnings = bake.bake_new(scene, scene.kvr_transition, first, second)
        except _ERRORS as error:
            self.report({'ERROR'}, str(error))
            return {'CANCELLED'}
        finally:
            context.window_manager.progress_end()
        for s in scene.sequence_editor.sequences:
            s.select = False
        strip.select = True
        scene.sequence_editor.active_strip = strip
        _report_warnings(self, warnings)
        self.report({'INFO'}, "Baked %d frames into channel %d" % (strip.frame_final_duration, strip.channel))
        return {'FINISHED'}


class SEQUENCER_OT_kvr_rebake(bpy.types.Operator):
    """Bake the active kvr transition again from its settings and its source strips"""
    bl_idname = "sequencer.kvr_rebake"
    bl_label = "Bake Again"
    bl_options = {'REGISTER', 'UNDO'}

    @classmethod
    def poll(cls, context):
        return _active_bake(context) is not None

    def execute(self, context):
        strip = _active_bake(context)
        try:
            warnings = bake.rebake(context.scene, strip)
        except _ERRORS as error:
            self.report({'ERROR'}, str(error))
            return {'CANCELLED'}
        _report_warnings(self, warnings)
        return {'FINISHED'}


class SEQUENCER_OT_kvr_standard_view(bpy.types.Operator):
    """Show and render the sequencer's pictures unchanged: Standard view, no look, exposure 0, gamma 1"""
    bl_idname = "sequencer.kvr_standard_view"
    bl_label = "Use Standard View"
    bl_options = {'REGISTER', 'UNDO'}

    def execute(self, context):
        colour.set_standard(context.scene)
        return {'FINISHED'}


class SEQUENCER_OT_kvr_reload_catalogue(bpy.types.Operator):
    """Read the deliverables and scenes from 'kvr list' again"""
    bl_idname = "sequencer.kvr_reload_catalogue"
    bl_label = "Reload kvr List"

    def execute(self, context):
        catalogue.forget()
        return {'FINISHED'}


def _draw_settings(layout, settings):
    try:
        offer = catalogue.find(settings.deliverable)
    except (program.ProgramError, catalogue.CatalogueError) as error:
        box = layout.box()
        box.label(text=str(error), icon='ERROR')
        box.operator(SEQUENCER_OT_kvr_reload_catalogue.bl_idname, icon='FILE_REFRESH')
        return
    column = layout.column()
    column.use_property_split = True
    column.use_property_decorate = False
    column.prop(settings, "deliverable_view")
    if offer is None:
        column.label(text="kvr offers no %s" % settings.deliverable, icon='ERROR')
        return
    column.prop(settings, "scene_view")
    column.prop(settings, "mirror_view")
    if offer.two_scenes:
        column.prop(settings, "scene2_view")
        column.prop(settings, "mirror2_view")
    if offer.directions:
        column.prop(settings, "direction_view")
    column.prop(settings, "light_view")
    column.prop(settings, "light_position_view")
    for use, value, offered in (("use_light_colour", "light_colour", True),
                                ("use_intensity", "intensity", True),
                                ("use_object_colour", "object_colour", offer.object_colour),
                                ("use_background", "background", offer.background)):
        if offered:
            row = column.row(heading=settings.bl_rna.properties[use].name)
            row.prop(settings, use, text="")
            sub = row.row()
            sub.active = getattr(settings, use)
            sub.prop(settings, value, text="")
    column.prop(settings, "quality_view")
    column.prop(settings, "output")


def _draw_colour(layout, scene):
    found = colour.problems(scene)
    if found:
        box = layout.box()
        box.label(text="Pictures will not look as kvr renders them:", icon='ERROR')
        for problem in found:
            box.label(text=problem)
        box.operator(SEQUENCER_OT_kvr_standard_view.bl_idname, icon='COLOR')


class SEQUENCER_PT_kvr(bpy.types.Panel):
    bl_space_type = 'SEQUENCE_EDITOR'
    bl_region_type = 'UI'
    bl_category = "KVR"
    bl_label = "KVR Transition"

    def draw(self, context):
        layout = self.layout
        scene = context.scene
        strip = _active_bake(context)
        if strip is not None:
            state = strip.kvr
            _pair_label(layout, state.strip_a, state.strip_b)
            _draw_settings(layout, state)
            if state.error:
                layout.label(text=state.error, icon='ERROR')
            elif not bake.is_current(scene, strip):
                layout.label(text="Source strips changed since the bake", icon='INFO')
            layout.operator(SEQUENCER_OT_kvr_rebake.bl_idname, icon='FILE_REFRESH')
        else:
            pair = _selected_pair(context)
            if pair is None:
                layout.label(text="Select two overlapping strips", icon='INFO')
            else:
                ordered = sorted(pair, key=lambda s: (s.frame_final_start, s.channel))
                _pair_label(layout, ordered[0].name, ordered[1].name)
            _draw_settings(layout, scene.kvr_transition)
            layout.prop(scene, "kvr_bake_directory")
            layout.operator(SEQUENCER_OT_kvr_bake.bl_idname, icon='RENDER_ANIMATION')
        _draw_colour(layout, scene)


class KVRPreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    kvr_path: bpy.props.StringProperty(
        name="kvr program", subtype='FILE_PATH',
        description="The kvr program; empty: kvr on PATH")
    auto_standard: bpy.props.BoolProperty(
        name="Set Standard view on bake", default=True,
        description="On each bake, switch the scene's view transform from Filmic (or another) to Standard, "
                    "so that the sequencer shows and renders the transition's pictures unchanged")

    def draw(self, context):
        self.layout.prop(self, "kvr_path")
        self.layout.prop(self, "auto_standard")


classes = (KVRPreferences, SEQUENCER_OT_kvr_bake, SEQUENCER_OT_kvr_rebake, SEQUENCER_OT_kvr_standard_view,
           SEQUENCER_OT_kvr_reload_catalogue, SEQUENCER_PT_kvr)


def register():
    for cls in classes:
        bpy.utils.register_class(cls)


def unregister():
    for cls in reversed(classes):
        bpy.utils.unregister_class(cls)
