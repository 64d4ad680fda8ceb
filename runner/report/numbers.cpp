#include "runner/report/numbers.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace verdict {

std::string seconds_text(std::chrono::nanoseconds time, int decimals) {
    double const seconds = static_cast<double>(time.count()) / 1e9;
    // The digits printf's "%.*f" gives, without the C library's formatting, which an exit in
    // progress holds on Windows while the run's last report is written.
    char text[64];
    auto const written =
        std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed, decimals);
    *written.ptr = 's';
    return std::string(text, static_cast<std::size_t>(written.ptr + 1 - text));
}

std::string seconds_form(double value) {
    // The scientific form gives the fewest significant digits that read back as the value; the
    // fixed form would instead spell out every digit of a large value (1e23 as
    // 99999999999999991611392). The digits are then laid out around the decimal point.
    char text[32];
    auto const written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    std::string_view const form(text, static_cast<std::size_t>(written.ptr - text));
    std::size_t const e = form.find('e');
    if (e == std::string_view::npos) {
        return std::string(form); // inf or nan
    }
    std::string out;
    std::string digits;
    for (char const c : form.substr(0, e)) {
        if (c == '-') {
            out += c;
        } else if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exponent_text = form.substr(e + 1);
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Where the decimal point stands, counted in digits from the first.
    long const point = 1L + exponent;
    auto const size = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= size) {
        out += digits;
        out.append(static_cast<std::size_t>(point - size), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string seconds_form(std::chrono::nanoseconds duration) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto const nanoseconds = duration - seconds;
    return seconds_form(static_cast<double>(seconds.count()) +
                        static_cast<double>(nanoseconds.count()) / 1e9);
}

} // namespace verdict
