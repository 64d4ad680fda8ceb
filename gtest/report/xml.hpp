#pragma once

// --gtest_output=xml: GoogleTest's document, element for element: the run, each suite the
// filter kept, each of its tests with its failures or its skip.

#include "gtest/model/plan.hpp"

#include <chrono>
#include <string>

namespace verdict::gtest {

std::string xml_document(const Plan& plan, std::chrono::system_clock::time_point started,
                         std::uint64_t elapsed_ms);

} // namespace verdict::gtest
