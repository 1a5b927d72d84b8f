// The C library: the core may name the headers it uses; the
// others get only what the standard library itself includes.
#include <iconv.h>
