#include "viewer/still/Stilllaterforms.h"

