/* Crash kernels: handing a crashing system over to a loaded kernel. */
#ifndef KOVRA_KEXEC_H
#define KOVRA_KEXEC_H

#include <kovra/types.h>
#include <kovra/percpu.h>

struct task_struct;

struct pt_regs;
struct kimage;

/* The crash-information note's size (its name, header and text). */
#define VMCOREINFO_NOTE_SIZE 4132
static_assert(VMCOREINFO_NOTE_SIZE == 0x1024);

/* One CPU's crash-note buffer: the registers a crash records, as an ELF
 * note. */
#define KEXEC_NOTE_BYTES 368
typedef u32 note_buf_t[KEXEC_NOTE_BYTES / 4];

KOVRA_BEGIN_DECLS
/* Each CPU's crash-note buffer (a per-CPU object). */
DECLARE_PER_CPU(note_buf_t, crash_notes);
/* The loaded replacement and crash kernels, null when none is loaded. */
extern struct kimage *kexec_image;
extern struct kimage *kexec_crash_image;
/* Once 1, no kernel can be loaded (kernel.kexec_load_disabled). */
extern int kexec_load_disabled;
/* Whether this kernel runs as a crash-dump capture kernel (the boot code
 * handed it the crashed kernel's ELF header address). */
bool is_kdump_kernel(void);
/* Bytes reserved for the crash kernel. */
size_t crash_get_memory_size(void);
/* Shrinks the reservation to new_size bytes; 0 or an error. */
int crash_shrink_memory(unsigned long new_size);
/* The physical address of the crash-information note. */
phys_addr_t paddr_vmcoreinfo_note(void);
int kexec_should_crash(struct task_struct *p);
void crash_kexec(struct pt_regs *regs);
void __crash_kexec(struct pt_regs *regs);
/* Starts the loaded kernel; returns only with an error. */
int kernel_kexec(void);
KOVRA_END_DECLS

#endif
