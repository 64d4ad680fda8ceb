// The running process and the machine, on Windows.

#include "runner/platform/system.hpp"

#include "runner/platform/windows/support.hpp"

#include "runner/util/text.hpp"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <bit>
#include <cstdio>

namespace verdict::platform {

namespace {

// Expects a code point of at most 0x10FFFF. Above 0xFFFF it is split into a surrogate pair holding
// ten bits each: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void append_utf16(NativeString& out, std::uint32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<wchar_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    }
}

// Writes the shortest form, so 0x20AC becomes E2 82 AC. Surrogate values are not checked for here:
// utf8_from_native pairs or replaces them before calling.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

const std::string_view executable_suffix = ".exe";

NativeString native_from_utf8(std::string_view text) {
    // Declared outside the branch because `text` may view it until the loop below ends.
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = lossy_utf8(text);
        text = repaired;
    }
    NativeString out;
    // Enough for any valid text: one to three bytes become one unit, and four bytes become two.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        // Relies on valid UTF-8: a stray continuation byte would count as a lead of two, and a
        // sequence cut short would make the inner loop read past the end.
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the lead byte; each further byte then adds six bits.
        // E2 82 AC goes 0x2, 0x82, 0x20AC.
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? lead & 0x1Fu
                             : length == 3 ? lead & 0x0Fu
                                           : lead & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        append_utf16(out, code);
        i += length;
    }
    return out;
}

std::string utf8_from_native(const NativeString& text) {
    std::string out;
    // Only a starting size: a single unit can take three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t const c = text[i];
        // A high surrogate in the last position has no partner to read and falls to the
        // replacement branch.
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) +
                                 (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00));
            // The low half was used up with the high one; without this step it would also be
            // written as a lone surrogate.
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, static_cast<std::uint32_t>(c));
        }
    }
    return out;
}

// True exactly when utf8_from_native replaces nothing, so the text survives the conversion; empty
// text counts as true.
bool native_is_text(const NativeString& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            ++i;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            return false;
        }
    }
    return true;
}

// Has to run before anything is written to standard output, since setvbuf may only be called on a
// stream not yet used.
void prepare_process() {
    // Reports end their lines with a single LF: no CR may be added on the way out, nor taken out
    // of what comes in. (A broken pipe is a write error on Windows already.)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Nothing waits in C stdio's buffer of standard output, so that nothing has to be flushed
    // through its lock, which a case may hold for good and which cannot be tried here.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::optional<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A name that filled the buffer may have been cut short.
        if (length < buffer.size()) {
            // The length leaves out the terminating null, so the path ends at its last character.
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Retries with 520 characters after 260, then 1040, until the name fits with room to
        // spare.
        buffer.resize(buffer.size() * 2);
    }
}

std::uint64_t os_random_u64() {
    // The system-preferred generator takes a null algorithm handle, so there is no provider to
    // open or close.
    std::uint64_t value = 0;
    ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return value;
}

std::string host_name() {
    wchar_t name[256];
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    // On success `size` has changed from the buffer's capacity to the name's length without its
    // null.
    return utf8_from_native(NativeString(name, size));
}

unsigned available_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        // One bit per processor the process may run on: a mask of 0x0F gives 4, even on a larger
        // machine.
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    // Reached when the query fails or the mask is zero, as Windows reports for a process with
    // threads in several processor groups; this counts the active processors of all groups.
    return static_cast<unsigned>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

} // namespace verdict::platform
