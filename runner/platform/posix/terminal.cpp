// Terminals on POSIX systems (Linux): colour sequences from the terminal-capability database.

#include "runner/platform/terminal.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>

// The terminal-capability database, from ncurses. Its header defines a macro for every capability
// name, so it comes after every other header.
#include <curses.h>
#include <term.h>

namespace verdict::platform {

bool is_terminal(StdStream stream) {
    return ::isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

namespace {

// The sequences of the description TERM names; the database is read once per process.
struct TerminalSequences {
    bool found = false;
    std::string foreground[8];
    std::string reset;
};

const TerminalSequences& terminal_sequences() {
    static TerminalSequences const sequences = [] {
        TerminalSequences loaded;
        char const* term = std::getenv("TERM");
        int status = 0;
        if (term == nullptr || ::setupterm(term, STDOUT_FILENO, &status) != OK) {
            return loaded;
        }
        auto const capability = [](const char* name) -> const char* {
            char* value = ::tigetstr(name);
            return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
        };
        char const* setaf = capability("setaf");
        char const* reset = capability("sgr0");
        if (reset == nullptr) {
            reset = capability("op");
        }
        if (setaf != nullptr && reset != nullptr) {
            for (int colour = 0; colour < 8; ++colour) {
                char const* sequence = ::tiparm(setaf, colour);
                loaded.foreground[colour] = sequence != nullptr ? sequence : "";
            }
            loaded.reset = reset;
            loaded.found = true;
        }
        ::del_curterm(cur_term);
        return loaded;
    }();
    return sequences;
}

class TerminfoTerminal final : public ColourTerminal {
public:
    explicit TerminfoTerminal(const TerminalSequences& sequences) : sequences_(sequences) {}
    Result<void> write_coloured(std::string_view text, Colour colour) override {
        std::string piece = sequences_.foreground[static_cast<int>(colour)];
        piece += text;
        piece += sequences_.reset;
        return write_all(StdStream::Out, piece);
    }

private:
    const TerminalSequences& sequences_;
};

} // namespace

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    auto const& sequences = terminal_sequences();
    if (!sequences.found) {
        return nullptr;
    }
    return std::make_unique<TerminfoTerminal>(sequences);
}

} // namespace verdict::platform
