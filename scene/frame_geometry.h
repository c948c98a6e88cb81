// The scene space the libraries are laid out in: the picture plane spans
// x from -3.6 to 3.6 and y from -2.88 to 2.88 (a 5:4 frame), object edges
// and moves snap to a grid of 0.72 (a fifth of the half width, a quarter of
// the half height), and every preset light stands 8.37 in front of it.
#ifndef KVR_SCENE_FRAME_GEOMETRY_H
#define KVR_SCENE_FRAME_GEOMETRY_H

namespace kvr {

inline constexpr double kFrameHalfWidth = 3.6;
inline constexpr double kFrameHalfHeight = 2.88;
inline constexpr double kGridStep = 0.72;
inline constexpr double kHalfGridStep = 0.36;
inline constexpr double kLightDistance = 8.37;  // z of every preset light position

}  // namespace kvr

#endif
