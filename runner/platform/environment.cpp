// Settings as text, the same on every system over the variable's native value.

#include "runner/platform/environment.hpp"

namespace verdict::platform {

EnvText env_text(std::string_view name) {
    auto const value = env_native(name);
    if (!value) {
        return {};
    }
    if (!native_is_text(*value)) {
        return {EnvText::State::NotText, {}};
    }
    return {EnvText::State::Text, utf8_from_native(*value)};
}

} // namespace verdict::platform
