// The face manager: the window list of windows of faces, face registration and the entries
// the events and natives use. The face and window records are gui/face.h.
#pragma once
#include "gui/face.h"

enum { VIDU_SLOTS = 256 };
extern ViduWindow* VaroWindows[VIDU_SLOTS];

ViduWindow* vidu_window_make(const Cell* face);
void vidu_window_release(ViduWindow* w);
ViduWindow* vidu_window_of_face(const Cell* face);
void vidu_register_faces(ViduWindow* w, const Cell* face, const Cell* parent);
Cell* vidu_face_to_image(const Cell* face);   // the face drawn into a new image; none for a non-face
void vidu_dispatch_event(const Cell* event);
void vidu_init_system();
