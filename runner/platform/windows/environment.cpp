// The environment on Windows: the process's own block, as wide text.

#include "runner/platform/environment.hpp"

#include "runner/platform/for_tests.hpp"
#include "runner/platform/windows/support.hpp"

namespace verdict::platform {

std::optional<NativeString> env_native(std::string_view name) {
    NativeString const key = native_from_utf8(name);
    NativeString value(64, L'\0');
    for (;;) {
        // A present but empty variable also gives 0, with no error set.
        ::SetLastError(ERROR_SUCCESS);
        DWORD const length =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return NativeString();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length); // the size needed, terminator included
    }
}

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return names;
    }
    for (wchar_t const* entry = block; *entry != L'\0';) {
        std::wstring_view const text(entry);
        // Entries such as "=C:=C:\dir" keep each drive's working directory: not variables.
        if (text.front() != L'=') {
            names.push_back(utf8_from_native(NativeString(text.substr(0, text.find(L'=')))));
        }
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return names;
}

// The process's own block only: everything here reads the environment through this layer, and
// the C runtime's copy would make an empty value an unset variable.
void set_env_var(std::string_view name, const NativeString& value) {
    ::SetEnvironmentVariableW(native_from_utf8(name).c_str(), value.c_str());
}

void unset_env_var(std::string_view name) {
    ::SetEnvironmentVariableW(native_from_utf8(name).c_str(), nullptr);
}

} // namespace verdict::platform
