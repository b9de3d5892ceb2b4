#pragma once
// The program's own code, for the libraries that tests preload into a program (HeapRefusals.c,
// ThreadRefusals.c): the address range of the executable's loaded code, which tells a return address of the
// program from one of a library. Plain C.

#include <link.h>
#include <stddef.h>
#include <stdint.h>

// The executable's code: its loaded segments that hold code (the first object dl_iterate_phdr names).
static int ProgramCodeOf(struct dl_phdr_info* info, size_t size, void* range) {
    (void)size;
    uintptr_t* bounds = (uintptr_t*)range;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* header = &info->dlpi_phdr[i];
        if (header->p_type != PT_LOAD || !(header->p_flags & PF_X)) continue;
        const uintptr_t start = info->dlpi_addr + header->p_vaddr;
        if (bounds[0] == 0 || start < bounds[0]) bounds[0] = start;
        if (start + header->p_memsz > bounds[1]) bounds[1] = start + header->p_memsz;
    }
    return 1;
}

// Sets *start and *end (past the last byte) to the program's code.
static inline void FindProgramCode(uintptr_t* start, uintptr_t* end) {
    uintptr_t bounds[2] = {0, 0};
    dl_iterate_phdr(ProgramCodeOf, bounds);
    *start = bounds[0];
    *end = bounds[1];
}
