// No SDL include path is needed for this to compile: the header sits under /usr/include.
#include <SDL2/SDL.h>
