// How a command reaches a child on Windows, as one command line and one environment block, and
// how this process's own command line is split.

#include "runner/platform/system.hpp"

#include "runner/platform/environment.hpp"
#include "runner/platform/windows/support.hpp"

#include <shellapi.h>

#include <algorithm>

namespace verdict::platform {

std::vector<NativeString> command_line(int, char**) {
    std::vector<NativeString> arguments;
    int count = 0;
    wchar_t** const split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (split == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.emplace_back(split[i]);
    }
    ::LocalFree(split);
    return arguments;
}

namespace {

bool same_name(std::wstring_view a, std::wstring_view b) {
    // Windows compares variable names without regard to case.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view entry_name(std::wstring_view entry) {
    // Hidden entries such as "=C:=C:\dir" begin with '=', which is then part of the name.
    return entry.substr(0, entry.find(L'=', 1));
}

// One argument as the C runtime and CommandLineToArgvW split it back: quoted when it holds
// white space or a quote (or is empty); inside quotes, backslashes are doubled before a quote
// (which is escaped) and at the end, and kept as they are elsewhere.
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(argument);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t const c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

bool holds_nul(std::wstring_view text) {
    return text.find(L'\0') != std::wstring_view::npos;
}

} // namespace

// The inherited environment block, in order, less the overridden names, then the overrides that
// no later override supersedes.
std::wstring child_environment(const ChildCommand& command) {
    auto const overridden = [&](std::wstring_view name) {
        return std::any_of(command.environment.begin(), command.environment.end(),
                           [&](auto const& entry) { return same_name(entry.first, name); });
    };
    std::wstring block;
    if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
        for (wchar_t const* entry = inherited; *entry != L'\0';) {
            std::wstring_view const text(entry);
            if (!overridden(entry_name(text))) {
                block.append(text);
                block.push_back(L'\0');
            }
            entry += text.size() + 1;
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    for (std::size_t i = 0; i < command.environment.size(); ++i) {
        auto const& [name, value] = command.environment[i];
        bool const superseded =
            std::any_of(command.environment.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        command.environment.end(),
                        [&](auto const& later) { return same_name(later.first, name); });
        if (!superseded) {
            block.append(name);
            block.push_back(L'=');
            block.append(value);
            block.push_back(L'\0');
        }
    }
    // The block ends with an empty entry; an empty block still needs both terminators.
    if (block.empty()) {
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::wstring child_command_line(const ChildCommand& command) {
    std::wstring line = L"\"" + command.program + L"\"";
    for (auto const& argument : command.arguments) {
        line.push_back(L' ');
        append_argument(line, argument);
    }
    return line;
}

// What could not be passed intact is refused rather than changed: a NUL would end the text early,
// a quote in the program's name would end it early, and an '=' in a variable's name would make
// another variable.
std::optional<IoError> unpassable(const ChildCommand& command) {
    if (command.program.empty() || holds_nul(command.program) ||
        command.program.find(L'"') != NativeString::npos) {
        return custom_error(IoErrorKind::InvalidInput,
                            "a program name must be non-empty, without a NUL or a double quote");
    }
    for (auto const& argument : command.arguments) {
        if (holds_nul(argument)) {
            return custom_error(IoErrorKind::InvalidInput, "an argument holds a NUL character");
        }
    }
    for (auto const& [name, value] : command.environment) {
        if (name.empty() || name.find(L'=') != NativeString::npos || holds_nul(name) ||
            holds_nul(value)) {
            return custom_error(IoErrorKind::InvalidInput,
                                "an environment variable's name must be non-empty and without "
                                "'=', and neither name nor value may hold a NUL character");
        }
    }
    return std::nullopt;
}

// The program's file. A name without a directory is looked up on PATH (with ".exe" added when it
// has no extension), as the header promises; a path is taken as it is, so no other file can be
// started in its place.
Result<std::wstring> program_file(const NativeString& program) {
    if (program.find_first_of(L"\\/:") != NativeString::npos) {
        return std::wstring(program);
    }
    auto const path = env_native("PATH");
    if (!path || path->empty()) {
        return os_error(ERROR_FILE_NOT_FOUND);
    }
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = ::SearchPathW(path->c_str(), program.c_str(), L".exe",
                                           static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (length == 0) {
            return last_error();
        }
        if (length < found.size()) {
            found.resize(length);
            return found;
        }
        found.resize(length);
    }
}

} // namespace verdict::platform
