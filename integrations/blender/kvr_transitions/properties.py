"""The transition's settings: kept as words and numbers (as kvr render takes
them), shown through choices filled from `kvr list`. The scene holds the
settings for the next bake; each baked strip holds its own, and a change
there bakes it again."""
import bpy

from . import catalogue, program

_items_kept = {}  # Blender needs the lists of a dynamic enum kept alive


def _offer(settings):
    try:
        return catalogue.find(settings.deliverable)
    except (program.ProgramError, catalogue.CatalogueError):
        return None


def _keep(key, items):
    _items_kept[key] = items
    return items


def changed(settings, context=None):
    """After any setting changed: a baked strip is baked again."""
    if settings.is_bake:
        from . import scheduler
        scheduler.settings_changed(settings)


def _deliverable_items(self, context):
    try:
        names = [o.name for o in catalogue.offers()]
    except (program.ProgramError, catalogue.CatalogueError) as error:
        return _keep("deliverable!", [("NONE", "kvr not available", str(error), 0)])
    return _keep("deliverable", [(n, n, "", catalogue.stable_value(n)) for n in names])


def _deliverable_get(self):
    return catalogue.stable_value(self.deliverable)


def _deliverable_set(self, value):
    for identifier, _, _, number in _deliverable_items(self, None):
        if number == value and identifier != "NONE":
            self.deliverable = identifier
            offer = _offer(self)
            if offer:
                # Choices this deliverable does not offer go back to its defaults.
                numbers = [s.number for s in offer.scenes]
                if self.scene_number not in numbers:
                    self.scene_number = numbers[0]
                if self.scene2_number not in numbers:
                    self.scene2_number = 0
                for name, words in (("mirror", offer.mirror), ("mirror2", offer.mirror),
                                    ("light", offer.light), ("light_position", offer.light_position),
                                    ("quality", offer.quality),
                                    ("direction", [w for w, _ in offer.directions])):
                    if getattr(self, name) not in words:
                        setattr(self, name, "")
            changed(self)
            return


def _scene_view(storage, with_default):
    def items(self, context):
        offer = _offer(self)
        result = [("DEFAULT", "Default", "kvr's default", 0)] if with_default else []
        for s in offer.scenes if offer else []:
            label = "%d  %s%s" % (s.number, s.name, "  (missing)" if s.missing else "")
            result.append((str(s.number), label, s.file, s.number))
        if not result:
            result = [("NONE", "kvr not available", "", 0)]
        return _keep((storage, self.deliverable), result)

    def get(self):
        return getattr(self, storage)

    def set(self, value):
        setattr(self, storage, value)
        changed(self)

    return bpy.props.EnumProperty(name="Scene" if storage == "scene_number" else "Second scene",
                                  items=items, get=get, set=set)


def _word_view(storage, label, words_of):
    def items(self, context):
        offer = _offer(self)
        result = [("DEFAULT", "Default", "kvr's default", 0)]
        for entry in words_of(offer) if offer else []:
            word, meaning = entry if isinstance(entry, tuple) else (entry, "")
            result.append((word, word, meaning, catalogue.stable_value(word)))
        return _keep((storage, self.deliverable), result)

    def get(self):
        word = getattr(self, storage)
        return catalogue.stable_value(word) if word else 0

    def set(self, value):
        word = ""
        for identifier, _, _, number in items(self, None):
            if number == value and identifier != "DEFAULT":
                word = identifier
        setattr(self, storage, word)
        changed(self)

    return bpy.props.EnumProperty(name=label, items=items, get=get, set=set)


def _colour(name, default):
    return bpy.props.FloatVectorProperty(name=name, subtype='COLOR_GAMMA', size=3, min=0.0, max=1.0,
                                         default=default, update=changed)


class KVRSettings(bpy.types.PropertyGroup):
    # What kvr render is given.
    deliverable: bpy.props.StringProperty(default="KVR9")
    scene_number: bpy.props.IntProperty(default=1, min=1)
    scene2_number: bpy.props.IntProperty(default=0, min=0)
    mirror: bpy.props.StringProperty()
    mirror2: bpy.props.StringProperty()
    direction: bpy.props.StringProperty()
    light: bpy.props.StringProperty()
    light_position: bpy.props.StringProperty()
    quality: bpy.props.StringProperty()
    use_light_colour: bpy.props.BoolProperty(name="Light colour", update=changed)
    light_colour: _colour("Light colour", (1.0, 1.0, 1.0))
    use_intensity: bpy.props.BoolProperty(name="Intensity", update=changed)
    intensity: bpy.props.IntProperty(name="Intensity", min=0, max=100, default=100, subtype='PERCENTAGE',
                                     update=changed)
    use_object_colour: bpy.props.BoolProperty(name="Object colour", update=changed)
    object_colour: _colour("Object colour", (0.5, 0.5, 0.5))
    use_background: bpy.props.BoolProperty(name="Background", update=changed)
    background: _colour("Background", (0.0, 0.0, 0.0))
    output: bpy.props.EnumProperty(
        name="Bake to", update=changed,
        items=[('PNG', "PNG frames", "Lossless frames, shown exactly as kvr renders them"),
               ('MOVIE', "Movie", "One lossless H.264 4:4:4 file (smaller; RGB to YCbCr and back rounds the colours)")])

    # The views the panel shows.
    deliverable_view: bpy.props.EnumProperty(name="Deliverable", items=_deliverable_items,
                                             get=_deliverable_get, set=_deliverable_set)
    scene_view: _scene_view("scene_number", False)
    scene2_view: _scene_view("scene2_number", True)
    mirror_view: _word_view("mirror", "Mirror", lambda o: o.mirror)
    mirror2_view: _word_view("mirror2", "Second mirror", lambda o: o.mirror)
    direction_view: _word_view("direction", "Direction", lambda o: o.directions)
    light_view: _word_view("light", "Light", lambda o: o.light)
    light_position_view: _word_view("light_position", "Light position", lambda o: o.light_position)
    quality_view: _word_view("quality", "Quality", lambda o: o.quality)

    # On a baked strip: what it was baked from.
    is_bake: bpy.props.BoolProperty()
    strip_a: bpy.props.StringProperty(name="Clip A")
    strip_b: bpy.props.StringProperty(name="Clip B")
    folder: bpy.props.StringProperty(subtype='DIR_PATH')
    baked_first: bpy.props.IntProperty()
    baked_frames: bpy.props.IntProperty()
    baked_a_start: bpy.props.FloatProperty()
    baked_b_start: bpy.props.FloatProperty()
    baked_arguments: bpy.props.StringProperty()
    error: bpy.props.StringProperty()


def register():
    bpy.utils.register_class(KVRSettings)
    bpy.types.Scene.kvr_transition = bpy.props.PointerProperty(type=KVRSettings)
    bpy.types.Scene.kvr_bake_directory = bpy.props.StringProperty(
        name="Bake folder", subtype='DIR_PATH', default="//kvr_bake/",
        description="Where baked transitions are written (// is the .blend file's folder)")
    bpy.types.Sequence.kvr = bpy.props.PointerProperty(type=KVRSettings)


def unregister():
    del bpy.types.Sequence.kvr
    del bpy.types.Scene.kvr_bake_directory
    del bpy.types.Scene.kvr_transition
    bpy.utils.unregister_class(KVRSettings)
    _items_kept.clear()
