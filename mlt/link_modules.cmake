# Links every MLT module of FROM into TO (where the build's own module is),
# so that MLT_REPOSITORY=TO finds them all. Leaves files of the same name.
file(GLOB modules ${FROM}/libmlt*.so)
foreach(module IN LISTS modules)
  get_filename_component(name ${module} NAME)
  if(NOT EXISTS ${TO}/${name})
    file(CREATE_LINK ${module} ${TO}/${name} SYMBOLIC)
  endif()
endforeach()
