// The size the X server gives an SDL2 window. SDL2 takes a fullscreen window
// for the screen's size at once, whether or not a window manager made it so.
#pragma once

#include <SDL.h>

// False when the window is not an X11 window or the server does not answer.
bool x11WindowSize(SDL_Window* window, int* width, int* height);
