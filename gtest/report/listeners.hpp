#pragma once

// Telling the listeners a suite appended (UnitTest::listeners()) of the run's events, from the
// one thread the run's reports are made on: starts in the order appended, ends in the reverse.

#include <gtest/gtest.h>

namespace verdict::gtest {

template <class Event>
void tell_listeners(Event event) {
    auto const listeners = testing::UnitTest::GetInstance()->listeners().all();
    for (auto* const listener : listeners) {
        event(*listener);
    }
}

template <class Event>
void tell_listeners_reversed(Event event) {
    auto const listeners = testing::UnitTest::GetInstance()->listeners().all();
    for (auto listener = listeners.rbegin(); listener != listeners.rend(); ++listener) {
        event(**listener);
    }
}

// Whether the front's console and its XML document are still among the listeners.
inline bool console_listening() {
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    return listeners.has(listeners.default_result_printer());
}
inline bool xml_listening() {
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    return listeners.has(listeners.default_xml_generator());
}

} // namespace verdict::gtest
