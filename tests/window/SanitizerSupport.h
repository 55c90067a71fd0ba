#pragma once

namespace velmor::test {

// Loads the libraries SDL's X11 video loads at run time, for good (see SanitizerSupport.cpp).
void pinWindowLibraries();

} // namespace velmor::test
