// The face manager: the window list of windows of faces, face registration, show and hide,
// and the state the event dispatch (gui/dispatch.h) works on. The face and window records
// are gui/face.h.
#pragma once
#include "gui/face.h"
#include "interp/function.h"

enum { VIDU_SLOTS = 256 };
extern ViduWindow* VaroWindows[VIDU_SLOTS];
// The collector's view of Varo: the window list's 256 cells, then these state cells.
enum { VIDU_ROOT_OVER = VIDU_SLOTS, VIDU_ROOT_OVER_PATH, VIDU_ROOT_ENGAGED, VIDU_ROOT_ENGAGED_PATH, VIDU_ROOT_HIT_PATH, VIDU_ROOT_TIMERS, VIDU_ROOT_CELLS };
Cell* vidu_root(int k);
Cell* vidu_screen_face();   // system/view/screen-face, or none
Cell* vidu_field(int k);    // field k of system/view, or none

ViduWindow* vidu_window_make(const Cell* face);
void vidu_window_release(ViduWindow* w);
ViduWindow* vidu_window_of_face(const Cell* face);
void vidu_register_faces(ViduWindow* w, const Cell* face, const Cell* parent);
Cell* vidu_face_to_image(const Cell* face);   // the face drawn into a new image; none for a non-face
void vidu_close_window(ViduWindow* w);
void vidu_init_system();
// The window layer's event_face row: the window face of a slot.
void vidu_event_face(int slot, Cell* out);
void vidu_shutdown_windows();

Cell* native_init_vidu_system(Context* frame, Position* pos);
Cell* native_show(Context* frame, Position* pos);
Cell* native_hide(Context* frame, Position* pos);
Cell* native_local_request_file(Context* frame, Position* pos);
