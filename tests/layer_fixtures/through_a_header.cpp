// The file itself is clean; a header of its own layer is not.
#include "layer_fixtures/reaches_sdl.h"
