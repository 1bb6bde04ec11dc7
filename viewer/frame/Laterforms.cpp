#include "viewer/frame/Laterforms.h"
