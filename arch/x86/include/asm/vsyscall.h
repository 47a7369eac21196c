/* The legacy vsyscall page at the top of every 64-bit address space. */
#ifndef ASM_X86_VSYSCALL_H
#define ASM_X86_VSYSCALL_H

#include <kovra/types.h>

#define VSYSCALL_ADDR	0xffffffffff600000UL

/* How calls into the page are served. */
enum vsyscall_mode_t {
	VSYSCALL_EMULATE = 0,	/* the page is not executable; faults emulate */
	VSYSCALL_NATIVE = 1,	/* the page's own code runs */
	VSYSCALL_NONE = 2,	/* no page at all */
};

/* Page-table entry bits of the page in each mode: present, user, accessed,
 * dirty, global, and in emulate mode no-execute. */
#define VSYSCALL_PTE_NATIVE	0x165UL
#define VSYSCALL_PTE_EMULATE	0x8000000000000165UL

struct pt_regs;
struct vm_area_struct;

KOVRA_BEGIN_DECLS
extern enum vsyscall_mode_t vsyscall_mode;
/* The page's contents, one page in the image. */
extern const u8 __vsyscall_page[4096];
extern struct vm_area_struct gate_vma;
/* 1 when the mode keeps the page and addr lies in it. */
int in_gate_area_no_mm(unsigned long addr);
/* True when [ptr, ptr + size) may be written by the task (null always may);
 * otherwise the task gets SIGSEGV at ptr and the answer is false. */
bool write_ok_or_segv(unsigned long ptr, size_t size);
KOVRA_END_DECLS

#endif
