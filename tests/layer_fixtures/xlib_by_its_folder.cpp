// Reaches Xlib, which only the file named for it may.
#include <X11/Xlib.h>

int main() { return 0; }
