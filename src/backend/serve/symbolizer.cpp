/*
 * Turns a code address of this process into a function name. The first lookup takes the
 * executable's load bias and segments from the loader, reads the symbol table out of the
 * executable's file and keeps both for the life of the process. An address inside those segments
 * is answered from that table alone, by binary search; other addresses go to dladdr. The table
 * holds run-time addresses, so the bias must be known before it is built.
 */
#include "backend/serve/symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace orbiq::backend::serve {

namespace {

// Falls back to the raw name when demangling fails, which is how a plain C name such as "main"
// comes through unchanged. The demangler allocates its result with malloc, hence the release with
// free.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

struct FunctionSymbol {
  uintptr_t start;  // run-time address
  uintptr_t size;
  std::string name;
};

// Where the executable is loaded: its load bias and the address ranges of its segments.
struct ExecutableImage {
  uintptr_t bias = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> segments;
  bool contains(uintptr_t address) const {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const auto& s) { return address >= s.first && address < s.second; });
  }
};

ExecutableImage executableImage() {
  ExecutableImage image;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* out = static_cast<ExecutableImage*>(data);
        out->bias = info->dlpi_addr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          // Program header addresses are relative to the load bias, and the end is exclusive: with
          // bias 0x5000, p_vaddr 0x1000 and p_memsz 0x200 the range runs from 0x6000 up to, but
          // not including, 0x6200.
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          out->segments.emplace_back(start, start + ph.p_memsz);
        }
        return 1;  // the executable comes first
      },
      &image);
  return image;
}

class ElfFile {
 public:
  explicit ElfFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Succeeds only when every requested byte arrives. A failed open or a short read at the end of
  // the file gives false, and `out` must then not be used, though it has been resized.
  template <class T>
  bool read(uint64_t offset, size_t count, std::vector<T>& out) const {
    out.resize(count);
    const size_t bytes = count * sizeof(T);
    return fd_ >= 0 && ::pread(fd_, out.data(), bytes, static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(bytes);
  }

 private:
  int fd_;
};

// The function symbols of the executable's .symtab, sorted by address; empty for a stripped one.
std::vector<FunctionSymbol> executableFunctions(uintptr_t bias) {
  ElfFile elf("/proc/self/exe");
  std::vector<ElfW(Ehdr)> header;
  if (!elf.read(0, 1, header) || std::memcmp(header[0].e_ident, ELFMAG, SELFMAG) != 0) return {};
  std::vector<ElfW(Shdr)> sections;
  if (!elf.read(header[0].e_shoff, header[0].e_shnum, sections)) return {};

  std::vector<FunctionSymbol> functions;
  for (const ElfW(Shdr)& section : sections) {
    // sh_link of a symbol table is the index of its string table, so it is checked against the
    // section count before it is used below.
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& strtab = sections[section.sh_link];
    std::vector<ElfW(Sym)> symbols;
    std::vector<char> names;
    if (!elf.read(section.sh_offset, section.sh_size / sizeof(ElfW(Sym)), symbols) ||
        !elf.read(strtab.sh_offset, strtab.sh_size, names) || names.empty()) {
      return {};
    }
    // Ends the last name inside the buffer, so that every st_name below the size gives a
    // terminated string.
    names.back() = '\0';
    for (const ElfW(Sym)& symbol : symbols) {
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
          symbol.st_name >= names.size()) {
        continue;
      }
      functions.push_back({bias + symbol.st_value, symbol.st_size,
                           demangle(names.data() + symbol.st_name)});
    }
  }
  std::sort(functions.begin(), functions.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  return functions;
}

struct ExecutableSymbols {
  ExecutableImage image;
  std::vector<FunctionSymbol> functions;
};

const ExecutableSymbols& executableSymbols() {
  static const ExecutableSymbols symbols = [] {
    ExecutableSymbols s{executableImage(), {}};
    s.functions = executableFunctions(s.image.bias);
    return s;
  }();
  return symbols;
}

// Needs the functions sorted by start. The last one that starts at or before the address is the
// only candidate: with functions at 0x1000 (size 0x20) and 0x1040, address 0x1010 gives the first,
// while 0x1030 has the same candidate but lies past its end, 0x1020, and gives nullopt.
std::optional<std::string> lookupExecutable(const ExecutableSymbols& symbols, uintptr_t address) {
  const auto& functions = symbols.functions;
  auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                [](uintptr_t a, const FunctionSymbol& f) { return a < f.start; });
  if (after == functions.begin()) return std::nullopt;
  const FunctionSymbol& candidate = *std::prev(after);
  // A symbol without a size covers only its first byte.
  const uintptr_t end = candidate.start + std::max<uintptr_t>(candidate.size, 1);
  if (address >= end) return std::nullopt;
  return candidate.name;
}

}  // namespace

std::optional<std::string> SymbolName(uintptr_t address) {
  const ExecutableSymbols& symbols = executableSymbols();
  if (symbols.image.contains(address)) return lookupExecutable(symbols, address);
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) {
    return std::nullopt;
  }
  return demangle(info.dli_sname);
}

}  // namespace orbiq::backend::serve
