// Consoles on Windows: colour by the console's text attributes.

#include "runner/platform/terminal.hpp"

#include "runner/platform/windows/support.hpp"

namespace verdict::platform {

bool is_terminal(StdStream stream) {
    return is_console(std_handle(stream));
}

namespace {

WORD foreground_of(Colour colour) {
    // The console numbers its colour bits blue = 1, green = 2, red = 4: not the common order.
    switch (colour) {
    case Colour::Red:
        return FOREGROUND_RED;
    case Colour::Green:
        return FOREGROUND_GREEN;
    case Colour::Yellow:
        return FOREGROUND_RED | FOREGROUND_GREEN;
    case Colour::Cyan:
        return FOREGROUND_GREEN | FOREGROUND_BLUE;
    }
    return FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
}

constexpr WORD foreground_bits =
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

class Console final : public ColourTerminal {
public:
    Console(HANDLE console, WORD original) : console_(console), original_(original) {}
    Result<void> write_coloured(std::string_view text, Colour colour) override {
        // The console's own background and other attributes stay as they are.
        WORD const coloured =
            static_cast<WORD>((original_ & ~foreground_bits) | foreground_of(colour));
        if (!::SetConsoleTextAttribute(console_, coloured)) {
            return last_error();
        }
        auto const written = write_all(StdStream::Out, text);
        if (!::SetConsoleTextAttribute(console_, original_) && written) {
            return last_error();
        }
        return written;
    }

private:
    HANDLE console_;
    WORD original_;
};

} // namespace

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    HANDLE const out = std_handle(StdStream::Out);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!is_console(out) || !::GetConsoleScreenBufferInfo(out, &info)) {
        return nullptr;
    }
    return std::make_unique<Console>(out, info.wAttributes);
}

} // namespace verdict::platform
