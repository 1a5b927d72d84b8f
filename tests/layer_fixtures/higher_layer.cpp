// One of the game's own headers, but from a layer above.
#include "app/hud.h"
