// Directories of our own on Windows: everything inside is opened by its name relative to the held
// handle, through the native call, never following a link or junction.

#include "runner/platform/owned_directory.hpp"

#include "runner/platform/directory_handles.hpp"
#include "runner/platform/windows/support.hpp"

#include "runner/util/text.hpp"

#include <winternl.h>

#include <vector>

namespace verdict::platform {

namespace {

// Opening by a name relative to a directory's handle is what keeps a held directory's contents
// out of anyone else's reach; only the native call offers it. It is looked up, since the import
// libraries the build links do not include it.
using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NativeCalls {
    CreateFileCall create_file = nullptr;
    StatusToErrorCall status_to_error = nullptr;
};

const NativeCalls& native_calls() {
    static NativeCalls const calls = [] {
        NativeCalls found;
        HMODULE const ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            // Through the generic function type, which any function pointer may be cast to and
            // from.
            found.create_file = reinterpret_cast<CreateFileCall>(
                reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtCreateFile")));
            found.status_to_error = reinterpret_cast<StatusToErrorCall>(
                reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        if (found.status_to_error == nullptr) {
            found.create_file = nullptr;
        }
        return found;
    }();
    return calls;
}

IoError link_refused(const NativeString& name) {
    return custom_error(IoErrorKind::Other, quoted_form(utf8_from_native(name)) +
                                                " is a link or junction, which is not followed");
}

// Opens one entry of `parent` by its name, never following a link or junction: the entry itself
// is opened, whatever it is.
Result<Handle> open_inside(HANDLE parent, const NativeString& name, ACCESS_MASK access, ULONG share,
                           ULONG disposition, ULONG options) {
    auto const& calls = native_calls();
    if (calls.create_file == nullptr) {
        return os_error(ERROR_CALL_NOT_IMPLEMENTED);
    }
    auto const bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    UNICODE_STRING text{bytes, bytes, const_cast<wchar_t*>(name.c_str())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    NTSTATUS const result = calls.create_file(
        &opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (result < 0) {
        return os_error(calls.status_to_error(result));
    }
    return Handle(opened);
}

DWORD attributes_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return information.dwFileAttributes;
}

bool is_link(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What a held directory is opened with: enough to list it, make entries in it, and open them.
constexpr ACCESS_MASK directory_access = FILE_LIST_DIRECTORY | FILE_ADD_FILE |
                                         FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                                         FILE_READ_ATTRIBUTES;
// No FILE_SHARE_DELETE: while the handle is open, no one can rename or remove the directory.
constexpr DWORD held_share = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A directory inside `parent`, made first when `make` is set; a link in its place is refused.
Result<Handle> open_directory(HANDLE parent, const NativeString& name, bool make) {
    auto opened = open_inside(parent, name, directory_access, held_share,
                              make ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!opened) {
        return opened;
    }
    if (is_link(attributes_of(opened.value().get()))) {
        return link_refused(name);
    }
    return opened;
}

// The names in a directory, without "." and "..".
std::vector<NativeString> entry_names(HANDLE directory) {
    std::vector<NativeString> names;
    // Aligned as the records in it must be.
    std::vector<std::uint64_t> buffer(8 * 1024);
    auto const size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    while (
        ::GetFileInformationByHandleEx(directory, FileIdBothDirectoryInfo, buffer.data(), size)) {
        auto const* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            auto const* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            NativeString name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names.push_back(std::move(name));
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            bytes += entry->NextEntryOffset;
        }
    }
    return names;
}

// What stops an entry's removal, or is no reason to keep it.
constexpr DWORD blocking_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void make_removable(HANDLE entry) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & blocking_attributes) == 0) {
        return;
    }
    FILE_BASIC_INFO changed{};
    // Zero would leave the attributes as they are; NORMAL is "none" for a file.
    changed.FileAttributes = basic.FileAttributes & ~blocking_attributes;
    if (changed.FileAttributes == 0) {
        changed.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    ::SetFileInformationByHandle(entry, FileBasicInfo, &changed, sizeof changed);
}

// Empties the directory: every entry is opened itself (a link or junction too, never what it
// points to), freed of what blocks its removal and removed; directories are emptied first.
void remove_entries(HANDLE directory, int depth) {
    constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (auto const& name : entry_names(directory)) {
        auto entry =
            open_inside(directory, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        share_all, FILE_OPEN, 0);
        if (!entry) {
            continue;
        }
        HANDLE const handle = entry.value().get();
        make_removable(handle);
        DWORD const attributes = attributes_of(handle);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !is_link(attributes) && depth < 256) {
            auto inner = open_inside(directory, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                     share_all, FILE_OPEN, FILE_DIRECTORY_FILE);
            if (inner) {
                remove_entries(inner.value().get(), depth + 1);
            }
        }
        // Removed as the last handle closes, which is this one's.
        FILE_DISPOSITION_INFO gone{TRUE};
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
    }
}

} // namespace

namespace directory {

// Nothing the system's path functions would read otherwise: a stream after ':', trailing dots or
// spaces, a name longer than a component may be.
bool is_plain_name(const NativeString& name) {
    return name.find(L':') == NativeString::npos && name.back() != L'.' && name.back() != L' ' &&
           name.size() <= 255;
}

std::string quoted_path(const std::filesystem::path& path) {
    return quoted_form(utf8_from_native(path.native()));
}

Result<HeldHandle> open_directory_inside(std::intptr_t parent, const NativeString& name,
                                         bool make) {
    auto opened = open_directory(reinterpret_cast<HANDLE>(parent), name, make);
    if (!opened) {
        return std::move(opened).error();
    }
    return HeldHandle(reinterpret_cast<std::intptr_t>(opened.value().release()));
}

Result<void> write_file_inside(std::intptr_t parent, const NativeString& name,
                               std::string_view bytes) {
    // Opened without truncating, so that a link found in its place is left as it was.
    auto file =
        open_inside(reinterpret_cast<HANDLE>(parent), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE);
    if (!file) {
        return std::move(file).error();
    }
    HANDLE const handle = file.value().get();
    if (is_link(attributes_of(handle))) {
        return link_refused(name);
    }
    FILE_END_OF_FILE_INFO empty{};
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &empty, sizeof empty)) {
        return last_error();
    }
    return write_handle(handle, bytes);
}

void remove_inside(std::intptr_t directory, std::intptr_t&) {
    remove_entries(reinterpret_cast<HANDLE>(directory), 0);
}

void remove_directory(const std::filesystem::path& path) noexcept {
    ::RemoveDirectoryW(path.c_str());
}

} // namespace directory

Result<OwnedDirectory> OwnedDirectory::create(const std::filesystem::path& base,
                                              const NativeString& name) {
    // Unlike POSIX, there is no check of `base` for other users' write access: homes are made in
    // the per-user temporary directory, whose access list already keeps other users out, and a
    // new directory takes that list.
    std::filesystem::path path = base / name;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        return last_error();
    }
    HANDLE const handle = ::CreateFileW(
        path.c_str(), directory_access | SYNCHRONIZE, held_share, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    DWORD const attributes = attributes_of(handle);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        is_link(attributes)) {
        ::CloseHandle(handle);
        return custom_error(IoErrorKind::PermissionDenied,
                            directory::quoted_path(path) +
                                " was replaced by something else as it was made");
    }
    return OwnedDirectory(std::move(path), reinterpret_cast<std::intptr_t>(handle));
}

} // namespace verdict::platform
