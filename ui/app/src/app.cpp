// App, the interface library the host loads: the static libraries of ui/
// linked into one shared object with every symbol hidden. The entry points
// (start-up by window role) land here, marked APP_EXPORT.
#include "ui/app/export.hpp"
