// The still image's size belongs to the still-image window, which is not
// built yet: there is no still image to send.
#include "viewer/frame/Unitwmcopy.h"

void StillImageSize(int* width, int* height) {
  *width = 0;
  *height = 0;
}
