/*
 * Registers an empty case under zeta::last, a name that first.cpp registers too.
 */
#include <verdict/verdict.hpp>

VERDICT_TEST("zeta::last") {}
