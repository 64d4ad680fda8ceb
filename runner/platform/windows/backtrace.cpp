// Backtraces on Windows: each frame's address, and its module and offset for a symbol tool.

#include "runner/platform/system.hpp"

#include "runner/platform/windows/support.hpp"

#include <cstdio>
#include <filesystem>

namespace verdict::platform {

std::string backtrace_text() {
    void* frames[62];
    USHORT const count = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
    std::string text;
    for (USHORT i = 0; i < count && frames[i] != nullptr; ++i) {
        auto const address = reinterpret_cast<std::uintptr_t>(frames[i]);
        char line[64];
        std::snprintf(line, sizeof line, "  %u: 0x%016llx", static_cast<unsigned>(i),
                      static_cast<unsigned long long>(address));
        text += line;
        // The module and the offset into it, which a symbol tool can resolve.
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH];
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(frames[i]), &module) &&
            ::GetModuleFileNameW(module, name, MAX_PATH) != 0) {
            std::snprintf(line, sizeof line, "+0x%llx",
                          static_cast<unsigned long long>(
                              address - reinterpret_cast<std::uintptr_t>(module)));
            text += ' ';
            text += utf8_from_native(std::filesystem::path(name).filename().native());
            text += line;
        }
        text += '\n';
    }
    return text;
}

} // namespace verdict::platform
