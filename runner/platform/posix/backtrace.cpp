// Backtraces on POSIX systems (Linux), with the program's own functions named from its file.

#include "runner/platform/system.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace verdict::platform {

namespace {

// The program's own functions, read from the symbol table in its file: a program linked
// statically has no dynamic symbols for backtrace_symbols to name its frames with.
class OwnFunctions {
public:
    // The table is built on the first call and kept for the life of the program, so the file is
    // read and sorted only once; C++ makes concurrent first calls wait for that one construction.
    static const OwnFunctions& get() {
        static OwnFunctions const read;
        return read;
    }

    // "file(symbol+0xoffset)" for an address inside one of them, or nothing.
    std::optional<std::string> name(std::uintptr_t address) const {
        // Symbol values are link addresses, so the load distance comes off first: with a bias of
        // 0x555500000000, 0x555500001234 becomes 0x1234.
        address -= bias_;
        // This finds the first function starting beyond the address, so the one before it is the
        // last that starts at or below it. It relies on functions_ being sorted by start.
        auto const after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                            [](std::uintptr_t wanted, const Function& function) {
                                                return wanted < function.start;
                                            });
        // Also covers an empty table, where std::prev would have nothing to step back to.
        if (after == functions_.begin()) {
            return std::nullopt;
        }
        Function const& function = *std::prev(after);
        // An address in a gap between functions gets no name: start 0x1200 with size 0x40 covers
        // 0x1200 to 0x123f. A symbol of size 0 counts as one byte, so it matches only its exact
        // start.
        if (address >= function.start + std::max<std::uintptr_t>(function.size, 1)) {
            return std::nullopt;
        }
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%llx",
                      static_cast<unsigned long long>(address - function.start));
        return file_ + "(" + function.name + offset + ")";
    }

private:
    struct Function {
        std::uintptr_t start;
        std::uintptr_t size;
        std::string name;
    };

    // If the path or file can't be had, the table stays empty and name() returns nothing for every
    // address.
    OwnFunctions() {
        char path[PATH_MAX];
        // readlink adds no terminator, so the length it returns marks where the path ends.
        ssize_t const length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) {
            return;
        }
        file_.assign(path, static_cast<std::size_t>(length));
        int const fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        std::string image;
        char block[1 << 16];
        for (;;) {
            ssize_t const got = ::read(fd, block, sizeof block);
            if (got > 0) {
                image.append(block, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // An interrupted read is retried; end of file or another error ends the loop with
                // whatever was read so far, which read_symbols checks by size.
                break;
            }
        }
        ::close(fd);
        read_symbols(image);
        // The distance the program was loaded at from its link addresses (none unless it is
        // position-independent): the first object the loader lists is the program itself.
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* bias) {
                *static_cast<std::uintptr_t*>(bias) = info->dlpi_addr;
                return 1;
            },
            &bias_);
    }

    void read_symbols(const std::string& image) {
        // Subtracting instead of adding keeps a huge size from wrapping: in a 100-byte image,
        // offset 90 leaves 10, and any larger size is refused.
        auto const fits = [&](std::uint64_t offset, std::uint64_t size) {
            return offset <= image.size() && size <= image.size() - offset;
        };
        Elf64_Ehdr header;
        if (!fits(0, sizeof header)) {
            return;
        }
        std::memcpy(&header, image.data(), sizeof header);
        // Checking the whole section table here is what lets section() copy any entry below
        // e_shnum without a check of its own.
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
            !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
            return;
        }
        auto const section = [&](std::size_t index) {
            Elf64_Shdr read;
            std::memcpy(&read, image.data() + header.e_shoff + index * sizeof read, sizeof read);
            return read;
        };
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            Elf64_Shdr const table = section(i);
            // For a symbol table, sh_link is the index of the section holding its names.
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header.e_shnum ||
                !fits(table.sh_offset, table.sh_size)) {
                continue;
            }
            Elf64_Shdr const names = section(table.sh_link);
            if (!fits(names.sh_offset, names.sh_size)) {
                continue;
            }
            // A partial entry at the end is skipped: with 24-byte entries, a 50-byte table yields
            // those at 0 and 24.
            for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size;
                 at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof symbol);
                // Undefined functions have value 0 and no code here. The st_name test also keeps
                // the subtraction in the strnlen bound from wrapping.
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                    symbol.st_name >= names.sh_size) {
                    continue;
                }
                char const* const name = image.data() + names.sh_offset + symbol.st_name;
                // The name is copied because image is gone once the constructor returns, and
                // strnlen stops at the section's end if no terminator comes first.
                functions_.push_back(
                    {symbol.st_value, symbol.st_size,
                     std::string(name, ::strnlen(name, names.sh_size - symbol.st_name))});
            }
        }
        std::sort(functions_.begin(), functions_.end(),
                  [](const Function& a, const Function& b) { return a.start < b.start; });
    }

    std::string file_;
    std::vector<Function> functions_; // by address
    std::uintptr_t bias_ = 0;
};

} // namespace

std::string backtrace_text() {
    void* frames[128];
    int const count = ::backtrace(frames, 128);
    // backtrace_symbols returns one malloc'd block holding both pointers and strings, so a single
    // free releases it all, and the strings must not be freed separately.
    std::unique_ptr<char*, void (*)(void*)> const names(::backtrace_symbols(frames, count),
                                                        std::free);
    if (!names) {
        return {};
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "  ";
        text += std::to_string(i);
        text += ": ";
        std::string_view const named = names.get()[i];
        if (named.starts_with('[')) {
            // No dynamic symbol: the program's own table may have it.
            auto const address = reinterpret_cast<std::uintptr_t>(frames[i]);
            // The program's file is first read here, so a trace without such frames never pays for
            // it.
            if (auto const own = OwnFunctions::get().name(address)) {
                text += *own;
                text += ' ';
            }
        }
        // The original text follows any name found, so the raw address stays in the line.
        text += named;
        text += '\n';
    }
    return text;
}

} // namespace verdict::platform
