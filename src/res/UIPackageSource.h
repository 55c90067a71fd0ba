#pragma once
// Wires the UI toolkit's package loader to the resource manager: a package descriptor is asked
// for as its asset path with the binary text asset type, and a removed package's descriptor
// path is handed to UnLoad (which releases the rest of its bundle too). The toolkit falls back
// to its built-in resources when this yields nothing.

#include "ui/UIPackages.h"

namespace velmor {

void useResourcesManagerFor(ui::UIPackages &packages);

} // namespace velmor
