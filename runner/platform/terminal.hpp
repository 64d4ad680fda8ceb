#pragma once

// Standard streams as terminals, and colour on standard output.

#include "runner/platform/files.hpp"
#include "verdict/result.hpp"

#include <memory>
#include <string_view>

namespace verdict::platform {

// Whether the stream is an interactive terminal or console (not a file or a pipe).
bool is_terminal(StdStream stream);

// The four colours the reports use, by their numbers in the common eight-colour set.
enum class Colour { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

// Standard output as a terminal that can switch its foreground colour.
class ColourTerminal {
public:
    virtual ~ColourTerminal() = default;
    // Writes the text in the colour, then switches back to the terminal's own colours; what was
    // written before through write_all leaves first.
    virtual Result<void> write_coloured(std::string_view text, Colour colour) = 0;
};
// Null when no terminal can be opened: on POSIX when TERM names no description with the
// set-foreground and reset capabilities, on Windows when standard output is not a console.
std::unique_ptr<ColourTerminal> open_colour_terminal();

} // namespace verdict::platform
