#include "tests/support/library_memory.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

// The sections hold the sanitizers' guard bytes between globals and the
// records that the plug-in's threads write meanwhile: the scan reads them
// byte by byte, unseen by either sanitizer.
__attribute__((no_sanitize("address", "thread"))) bool RangeHolds(const char* begin, size_t size,
                                                                   const std::string& bytes) {
  if (bytes.empty() || size < bytes.size()) return false;
  const volatile char* memory = begin;
  for (size_t i = 0; i + bytes.size() <= size; ++i) {
    size_t same = 0;
    while (same < bytes.size() && memory[i + same] == bytes[same]) ++same;
    if (same == bytes.size()) return true;
  }
  return false;
}

#if !defined(_WIN32)
struct Search {
  ElfW(Addr) base;
  const std::string* bytes;
  size_t scanned;
  bool found;
};

int SearchObject(dl_phdr_info* info, size_t, void* parameter) {
  Search* s = static_cast<Search*>(parameter);
  if (info->dlpi_addr != s->base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
    const char* begin = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
    s->scanned += segment.p_memsz;
    s->found = s->found || RangeHolds(begin, segment.p_memsz, *s->bytes);
  }
  return 1;
}
#endif

}  // namespace

bool LibraryMemoryHolds(void* module, const std::string& bytes, size_t* scanned) {
  *scanned = 0;
#if defined(_WIN32)
  const char* base = static_cast<const char*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  bool found = false;
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) continue;
    *scanned += section->Misc.VirtualSize;
    found = found || RangeHolds(base + section->VirtualAddress, section->Misc.VirtualSize, bytes);
  }
  return found;
#else
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  Search s = {map->l_addr, &bytes, 0, false};
  dl_iterate_phdr(SearchObject, &s);
  *scanned = s.scanned;
  return s.found;
#endif
}
