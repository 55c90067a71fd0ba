// LeakSanitizer and SDL's video: starting it leaves a few one-time allocations inside the X and
// message bus libraries that SDL loads at run time, and SDL unloads those libraries again on
// shutdown, which leaves the allocations without a module to name. The window tests pin the
// libraries (they are then never unloaded), so the stacks stay readable and only reports that
// run through those libraries are suppressed.
#include "SanitizerSupport.h"

#include <initializer_list>

#include <dlfcn.h>

namespace velmor::test {

void pinWindowLibraries() {
    for (const char *library :
         {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXfixes.so.3",
          "libXrandr.so.2", "libXss.so.1", "libxkbcommon.so.0", "libdbus-1.so.3"})
        ::dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

} // namespace velmor::test

extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
