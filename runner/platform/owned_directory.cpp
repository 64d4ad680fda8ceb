// What OwnedDirectory does the same on every system: relative paths checked and split into plain
// names, each one on the way to an entry opened through the one before.

#include "runner/platform/owned_directory.hpp"

#include "runner/platform/directory_handles.hpp"

#include <optional>
#include <vector>

namespace verdict::platform {

namespace {

// The path's components, each a plain name: no root, no "." or "..", nothing the system would
// read otherwise.
std::optional<std::vector<NativeString>> plain_components(const std::filesystem::path& relative) {
    if (relative.has_root_path()) {
        return std::nullopt;
    }
    std::vector<NativeString> names;
    for (auto const& part : relative) {
        NativeString const& name = part.native();
        if (name.empty() || (name.size() == 1 && name[0] == '.')) {
            continue;
        }
        if ((name.size() == 2 && name[0] == '.' && name[1] == '.') ||
            !directory::is_plain_name(name)) {
            return std::nullopt;
        }
        names.push_back(name);
    }
    return names;
}

IoError outside_directory(const std::filesystem::path& relative) {
    return custom_error(IoErrorKind::InvalidInput,
                        directory::quoted_path(relative) +
                            " does not name a place inside the directory");
}

// The directory that holds the last of `names`, making the others when `make` is set; none
// opened when that is the root itself. Each one on the way stays open until the next is, so none
// can be moved away meanwhile.
Result<HeldHandle> open_parent(std::intptr_t root, const std::vector<NativeString>& names,
                               bool make) {
    HeldHandle current;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto next = directory::open_directory_inside(current.valid() ? current.get() : root,
                                                     names[i], make);
        if (!next) {
            return next;
        }
        current = std::move(next).value();
    }
    return current;
}

} // namespace

OwnedDirectory::OwnedDirectory(OwnedDirectory&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, no_handle)),
      spare_(std::exchange(other.spare_, no_handle)) {}

OwnedDirectory::~OwnedDirectory() {
    for (std::intptr_t const handle : {handle_, spare_}) {
        if (handle != no_handle) {
            close_handle(handle);
        }
    }
}

Result<void> OwnedDirectory::make_directories(const std::filesystem::path& relative) {
    auto const names = plain_components(relative);
    if (!names) {
        return outside_directory(relative);
    }
    if (names->empty()) {
        return {};
    }
    auto parent = open_parent(handle_, *names, true);
    if (!parent) {
        return std::move(parent).error();
    }
    std::intptr_t const holder = parent.value().valid() ? parent.value().get() : handle_;
    auto last = directory::open_directory_inside(holder, names->back(), true);
    if (!last) {
        return std::move(last).error();
    }
    return {};
}

Result<void> OwnedDirectory::write_file(const std::filesystem::path& relative,
                                        std::string_view bytes) {
    auto const names = plain_components(relative);
    if (!names || names->empty()) {
        return outside_directory(relative);
    }
    auto parent = open_parent(handle_, *names, false);
    if (!parent) {
        return std::move(parent).error();
    }
    std::intptr_t const holder = parent.value().valid() ? parent.value().get() : handle_;
    return directory::write_file_inside(holder, names->back(), bytes);
}

void OwnedDirectory::remove() noexcept {
    if (handle_ == no_handle) {
        return;
    }
    try {
        directory::remove_inside(handle_, spare_);
    } catch (...) {
        // Removal errors are ignored, memory for the names included.
    }
    close_handle(std::exchange(handle_, no_handle));
    if (spare_ != no_handle) {
        close_handle(std::exchange(spare_, no_handle));
    }
    directory::remove_directory(path_);
}

} // namespace verdict::platform
