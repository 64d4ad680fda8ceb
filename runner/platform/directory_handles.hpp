#pragma once

// The part of OwnedDirectory each system provides: steps through directory handles (handles.hpp).
// The checking of relative paths and the walk down to the directory that holds an entry are the
// same everywhere (owned_directory.cpp); making and opening the directory itself is the system's.

#include "runner/platform/handles.hpp"
#include "runner/platform/native_string.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace verdict::platform::directory {

// Whether the system reads the component as the one entry it names; "." and ".." are dealt with
// before. Windows refuses a stream after ':', trailing dots or spaces, and overlong names.
bool is_plain_name(const NativeString& name);

// The path as this layer's error messages quote it.
std::string quoted_path(const std::filesystem::path& path);

// Opens the directory `name` inside `parent` without following a link; `make` creates it first
// when it is missing.
Result<HeldHandle> open_directory_inside(std::intptr_t parent, const NativeString& name, bool make);

// Creates or truncates the file `name` inside `parent` and writes all the bytes; a link in its
// place is refused.
Result<void> write_file_inside(std::intptr_t parent, const NativeString& name,
                               std::string_view bytes);

// Empties the directory: links are removed, never followed. `spare`, a handle held for it, is
// given up should the process have no handle left to open one inside. Errors are ignored.
void remove_inside(std::intptr_t directory, std::intptr_t& spare);

// Removes the directory itself, by its path, once it is empty and its handle closed.
void remove_directory(const std::filesystem::path& path) noexcept;

} // namespace verdict::platform::directory
