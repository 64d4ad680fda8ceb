"""The Java rules that Bazel 4's @bazel_tools//tools/jdk package loads, passed on to the built-in
ones. That package is read for every build, since its toolchains are registered by default; no
C++ test ever builds one of its targets."""

def java_binary(**attrs):
    native.java_binary(**attrs)

def java_import(**attrs):
    native.java_import(**attrs)

def java_library(**attrs):
    native.java_library(**attrs)

def java_runtime(**attrs):
    native.java_runtime(**attrs)

def java_toolchain(**attrs):
    native.java_toolchain(**attrs)
