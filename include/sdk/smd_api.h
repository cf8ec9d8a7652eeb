// Visibility of the host framework's symbols.
//
// A device plug-in is built with hidden visibility by default; the host's
// classes and functions it references must keep default visibility, or the
// linker would bind them inside the plug-in instead of leaving them to be
// resolved from the host process at load time.
#pragma once

#define SMD_API __attribute__((visibility("default")))
