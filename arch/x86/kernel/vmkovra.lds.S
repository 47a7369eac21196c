/* Layout of the kernel image.  Linked at 0xffffffff81000000, loaded at
 * physical 0x1000000; the per-CPU template is linked at 0 so that per-CPU
 * variables are offsets from the GS base. */
#include <asm/page.h>

#define LOAD_OFFSET __START_KERNEL_map

OUTPUT_FORMAT("elf64-x86-64", "elf64-x86-64", "elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(phys_startup_64)

PHDRS {
	text PT_LOAD FLAGS(5);
	data PT_LOAD FLAGS(6);
	percpu PT_LOAD FLAGS(6);
	init PT_LOAD FLAGS(7);
	note PT_NOTE FLAGS(0);
}

SECTIONS
{
	. = __START_KERNEL;
	phys_startup_64 = ABSOLUTE(startup_64 - LOAD_OFFSET);

	.text : AT(ADDR(.text) - LOAD_OFFSET) {
		_text = .;
		_stext = .;
		KEEP(*(.head.text))
		. = ALIGN(16);
		__entry_text_start = .;
		*(.entry.text)
		__entry_text_end = .;
		__irqentry_text_start = .;
		*(.irqentry.text)
		__irqentry_text_end = .;
		*(.text.hot .text.hot.*)
		. = ALIGN(8);
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		. = ALIGN(8);
		__cpuidle_text_start = .;
		*(.cpuidle.text)
		__cpuidle_text_end = .;
		. = ALIGN(8);
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		*(.text .text.*)
		*(.ref.text)
		. = ALIGN(16);
		*(.altinstr_aux)
		_etext = .;
	} :text = 0xcccccccc

	/* Only the boot loader's entry note goes into the note header: QEMU
	 * misreads the entry address when the header is 8-aligned. */
	.notes : AT(ADDR(.notes) - LOAD_OFFSET) {
		__start_notes = .;
		KEEP(*(.note.Xen))
		__stop_notes = .;
	} :text :note

	/* The exception table ends the text part. */
	. = ALIGN(16);
	__ex_table : AT(ADDR(__ex_table) - LOAD_OFFSET) {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	} :text

	/* Text, read-only data and writable data each start a 2 MiB page, so
	 * that each keeps large pages with its own protection once the image
	 * is sealed; the gaps are freed then. */
	. = ALIGN(PMD_SIZE);
	.rodata : AT(ADDR(.rodata) - LOAD_OFFSET) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		. = ALIGN(8);
		__start___ksymtab = .;
		KEEP(*(SORT(___ksymtab+*)))
		__stop___ksymtab = .;
		/* Parallel to the table: the same names sort the same way. */
		__start___kcrctab = .;
		KEEP(*(SORT(___kcrctab+*)))
		__stop___kcrctab = .;
		*(__ksymtab_strings)
		. = ALIGN(8);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
		. = ALIGN(8);
		__start___modver = .;
		KEEP(*(__modver))
		__stop___modver = .;
	} :text

	. = ALIGN(8);
	__bug_table : AT(ADDR(__bug_table) - LOAD_OFFSET) {
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
	} :text

	. = ALIGN(8);
	.init_array : AT(ADDR(.init_array) - LOAD_OFFSET) {
		*(.init_array .init_array.* .ctors .ctors.*)
	} :text
	ASSERT(SIZEOF(.init_array) == 0, "a global object needs a run-time constructor")

	/* The symbol table comes last: it is made from an earlier link, and
	 * nothing behind it within the page-aligned end moves as it grows. */
	. = ALIGN(8);
	.kallsyms : AT(ADDR(.kallsyms) - LOAD_OFFSET) {
		KEEP(*(.kallsyms))
	} :text

	. = ALIGN(PAGE_SIZE);
	__end_rodata = .;
	. = ALIGN(PMD_SIZE);
	__end_rodata_hpage_align = .;

	/* Writable data. */
	.data : AT(ADDR(.data) - LOAD_OFFSET) {
		_sdata = .;
		. = ALIGN(THREAD_SIZE);
		*(.data..init_task)
		. = ALIGN(PAGE_SIZE);
		*(.data..page_aligned)
		. = ALIGN(64);
		*(.data..read_mostly)
		. = ALIGN(64);
		__start_ro_after_init = .;
		*(.data..ro_after_init)
		__end_ro_after_init = .;
		. = ALIGN(8);
		__start___jump_table = .;
		KEEP(*(__jump_table))
		__stop___jump_table = .;
		. = ALIGN(8);
		__start___verbose = .;
		KEEP(*(__verbose))
		__stop___verbose = .;
		*(.ref.data)
		. = ALIGN(8);
		__kselftest_late_start = .;
		KEEP(*(.kselftest.late))
		__kselftest_late_end = .;
		*(.data .data.[0-9a-zA-Z_]*)
		_edata = .;
	} :data

	/* Start-up code and data: freed once start-up ends. */
	. = ALIGN(PAGE_SIZE);
	__init_begin = .;

	__per_cpu_load = .;
	.data..percpu 0 : AT(__per_cpu_load - LOAD_OFFSET) {
		__per_cpu_start = .;
		KEEP(*(.data..percpu..first))
		. = ALIGN(PAGE_SIZE);
		*(.data..percpu..page_aligned)
		. = ALIGN(64);
		*(.data..percpu..read_mostly)
		. = ALIGN(64);
		*(.data..percpu)
		*(.data..percpu..shared_aligned)
		__per_cpu_end = .;
	} :percpu
	. = __per_cpu_load + SIZEOF(.data..percpu);
	ASSERT(SIZEOF(.data..percpu) < 0x100000, "per-CPU template too large")

	. = ALIGN(PAGE_SIZE);
	.init.text : AT(ADDR(.init.text) - LOAD_OFFSET) {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	} :init

	.init.data : AT(ADDR(.init.data) - LOAD_OFFSET) {
		. = ALIGN(PAGE_SIZE);
		*(.init.data..page_aligned)
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		. = ALIGN(16);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		. = ALIGN(8);
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init)) KEEP(*(.initcall0s.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init)) KEEP(*(.initcall1s.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init)) KEEP(*(.initcall2s.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init)) KEEP(*(.initcall3s.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init)) KEEP(*(.initcall4s.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init)) KEEP(*(.initcall5s.init))
		KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init)) KEEP(*(.initcall6s.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init)) KEEP(*(.initcall7s.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.con_initcall.init))
		__con_initcall_end = .;
		__security_initcall_start = .;
		KEEP(*(.security_initcall.init))
		__security_initcall_end = .;
		. = ALIGN(8);
		__kselftest_start = .;
		KEEP(*(.kselftest.init))
		__kselftest_end = .;
		. = ALIGN(4);
		__initramfs_start = .;
		KEEP(*(.init.ramfs))
		. = ALIGN(8);
		KEEP(*(.init.ramfs.info))
		*(.exit.text .exit.data)
	}

	. = ALIGN(8);
	.altinstructions : AT(ADDR(.altinstructions) - LOAD_OFFSET) {
		__alt_instructions = .;
		KEEP(*(.altinstructions))
		__alt_instructions_end = .;
	}
	.altinstr_replacement : AT(ADDR(.altinstr_replacement) - LOAD_OFFSET) {
		KEEP(*(.altinstr_replacement))
	}
	. = ALIGN(8);
	.parainstructions : AT(ADDR(.parainstructions) - LOAD_OFFSET) {
		__parainstructions = .;
		KEEP(*(.parainstructions))
		__parainstructions_end = .;
	}
	. = ALIGN(PAGE_SIZE);
	__init_end = .;

	/* Lock prefixes are rewritten again whenever the CPU count changes,
	 * so their list outlives start-up. */
	.smp_locks : AT(ADDR(.smp_locks) - LOAD_OFFSET) {
		__smp_locks = .;
		KEEP(*(.smp_locks))
		. = ALIGN(PAGE_SIZE);
		__smp_locks_end = .;
	}

	. = ALIGN(PAGE_SIZE);
	.bss : AT(ADDR(.bss) - LOAD_OFFSET) {
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(PAGE_SIZE);
		__bss_stop = .;
	}

	. = ALIGN(PAGE_SIZE);
	.brk : AT(ADDR(.brk) - LOAD_OFFSET) {
		__brk_base = .;
		. += 64 * 1024;
		*(.brk_reservation)
		__brk_limit = .;
	}

	. = ALIGN(PAGE_SIZE);
	_end = .;

	/DISCARD/ : {
		*(.eh_frame .eh_frame_hdr)
		*(.note.GNU-stack .note.gnu.property .note.gnu.build-id .note.ABI-tag)
		*(.comment)
		*(.fini_array .fini_array.* .dtors .dtors.*)
	}

	ASSERT(_end - _text <= KERNEL_IMAGE_SIZE, "kernel image bigger than KERNEL_IMAGE_SIZE")
}

/* Per-CPU variables as laid out in the boot CPU's template copy. */
init_per_cpu__irq_stack_union = irq_stack_union + __per_cpu_load;
init_per_cpu__gdt_page = gdt_page + __per_cpu_load;
ASSERT(irq_stack_union == __per_cpu_start, "irq_stack_union must be first in the per-CPU area")
