#pragma once

// Names the macros make for what they define, unique in a translation unit.

#define VERDICT_DETAIL_CAT2(a, b) a##b
#define VERDICT_DETAIL_CAT(a, b) VERDICT_DETAIL_CAT2(a, b)
#define VERDICT_DETAIL_UNIQUE(prefix)                                                              \
    VERDICT_DETAIL_CAT(VERDICT_DETAIL_CAT(prefix, __COUNTER__), __LINE__)
