// Only the standard library and an allowed header of the layer below.
#include <vector>

#include "platform/surface.h"
