// What the window layer tells the face manager about the screen, apart from vidu.h: the window
// layer includes X's headers, whose Region clashes with the face manager's.
#pragma once

void vidu_screen_opened(int width, int height);   // the screen face takes the size
