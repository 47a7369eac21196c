/* Bounds of the image's sections, defined by the linker script. */
#ifndef ASM_SECTIONS_H
#define ASM_SECTIONS_H

#include <kovra/types.h>

struct exception_table_entry;

KOVRA_BEGIN_DECLS
extern char _text[], _stext[], _etext[];
extern char _sdata[], _edata[];
extern char __start_rodata[], __end_rodata[];
/* The end of read-only data rounded up to a 2 MiB page. */
extern char __end_rodata_hpage_align[];
extern char __init_begin[], __init_end[];
extern char _sinittext[], _einittext[];
extern char __bss_start[], __bss_stop[];
extern char __brk_base[], __brk_limit[];
extern char _end[];
/* The image's ELF notes. */
extern char __start_notes[], __stop_notes[];
extern char __entry_text_start[], __entry_text_end[];
/* The lock, scheduler and idle text: back traces and wait channels skip
 * these functions. */
extern char __lock_text_start[], __lock_text_end[];
extern char __sched_text_start[], __sched_text_end[];
extern char __cpuidle_text_start[], __cpuidle_text_end[];
extern char __per_cpu_load[], __per_cpu_start[], __per_cpu_end[];
extern char __initramfs_start[];
extern unsigned long __initramfs_size;
extern struct exception_table_entry __stop___ex_table[];
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];
KOVRA_END_DECLS

#endif
