// The viewer's windows, created once at start-up in their fixed order with the
// main window first, and alive until the program ends. Windows of features
// that are not built yet join the order when they are built.
#pragma once

// Creates the windows (each runs its creation handler while it is created)
// and shows the main window. argc/argv are the program's arguments.
void CreateViewerForms(int argc, const char* const* argv);
// The program's end (also in tests): removes the frame callbacks and closes
// the camera, stops the threads, then deletes the windows in reverse order.
void DestroyViewerForms();
// Module values back to those of a freshly loaded program (tests). The image
// buffers and the loaded camera library stay, as they do for the whole process.
void ResetViewerModuleState();
