#pragma once

// What VERDICT_CONTEXT expands to.

#include "verdict/show.hpp"

#include <string>
#include <string_view>

namespace verdict::detail {

// One line of context, shown by every failure report made on this thread while it lives.
class ContextLine {
public:
    template <class... Parts>
    explicit ContextLine(const Parts&... parts) {
        std::string text;
        ((text += part_text(parts)), ...);
        push(std::move(text));
    }
    ContextLine(const ContextLine&) = delete;
    ContextLine& operator=(const ContextLine&) = delete;
    ~ContextLine();

private:
    template <class T>
    static std::string part_text(const T& part) {
        if constexpr (TextLike<T>) {
            return std::string(std::string_view(part));
        } else {
            return show(part);
        }
    }
    void push(std::string text);
    const ContextLine* outer_ = nullptr;
    std::string text_;
    friend std::string context_lines();
};

// The lines of the calling thread's context, outermost first, each "context: TEXT\n".
std::string context_lines();

} // namespace verdict::detail
