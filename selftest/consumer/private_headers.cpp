// The package holds only what a suite includes: no header of the runner's own resolves against
// it, by any of the paths the runner's sources name them by.
#include <verdict/verdict.hpp>

#if !__has_include(<verdict/detail/registrar.hpp>)
#error "the package has no verdict/detail/"
#endif
#if __has_include("runner/front/options.hpp") || __has_include(<runner/run/run.hpp>)
#error "the runner's own headers resolve against the package by their path from the root"
#endif
#if __has_include("runner/platform/files.hpp") || __has_include("platform/files.hpp")
#error "the platform layer's headers resolve against the package"
#endif
#if __has_include("options.hpp") || __has_include("front/options.hpp")
#error "the runner's own headers resolve against the package by their names"
#endif
// The GoogleTest front's headers are on the include path of its own targets only (the system may
// have another <gtest/gtest.h>: a header only the front has is asked for).
#if __has_include(<gtest/front/test.h>)
#error "a suite of verdict::main sees the GoogleTest front's headers"
#endif
