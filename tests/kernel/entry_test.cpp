/* Self-tests of exception entry, fix-ups, user-memory access and the
 * interrupt descriptor table on the real image. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/asm.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/sections.h>
#include <kovra/bitops.h>
#include <kovra/printk.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/irq_vectors.h>
#include <kovra/preempt.h>
#include <asm/pgtable_64_types.h>
#include <asm/setup.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

/* Unmapped in every page table: the first top-level slot past the direct
 * map of all RAM.  (The start of the vmalloc area is not: the per-CPU
 * chunk lives there when it is page-mapped.) */
#define UNMAPPED_KERNEL_ADDR (page_offset_base + ALIGN(max_pfn << PAGE_SHIFT, PGDIR_SIZE))


static const gate_desc *gate(const gate_desc *table, int v)
{
	return &table[v];
}

static unsigned long gate_addr(const gate_desc *g)
{
	return g->offset_low | (unsigned long)g->offset_middle << 16 |
	       (unsigned long)g->offset_high << 32;
}

KSELFTEST(entry_gp_fixup_resumes)
{
	unsigned long ax = 0, marker = 0;

	/* A non-canonical load raises #GP; the entry sends it to the fix-up
	 * with the trap number in AX. */
	__asm__ __volatile__("1:	movq (%[bad]), %%rax\n"
			     "	movq $1, %[marker]\n"
			     "2:\n"
			     _ASM_EXTABLE_FAULT(1b, 2b)
			     : "=a"(ax), [marker] "+r"(marker)
			     : [bad] "r"(0x8000000000000000UL)
			     : "memory");
	KT_EXPECT_EQ(ax, 13);
	KT_EXPECT_EQ(marker, 0);
}

KSELFTEST(entry_ud2_fixup_and_int3_return)
{
	unsigned long reached = 0;
	unsigned long ist3 = this_cpu_read(cpu_tss.x86_tss.ist[DEBUG_STACK - 1]);

	__asm__ __volatile__("1:	ud2\n"
			     "	movq $1, %0\n"
			     "2:\n"
			     _ASM_EXTABLE(1b, 2b)
			     : "+r"(reached) :: "memory");
	KT_EXPECT_EQ(reached, 0);

	/* A breakpoint is a trap: the frame points after it, and that is
	 * where the table entry names. */
	__asm__ __volatile__("	int3\n"
			     "1:	movq $1, %0\n"
			     _ASM_EXTABLE(1b, 1b)
			     : "+r"(reached) :: "memory");
	KT_EXPECT_EQ(reached, 1);
	/* The debug stack shift was undone. */
	KT_EXPECT_EQ(this_cpu_read(cpu_tss.x86_tss.ist[DEBUG_STACK - 1]), ist3);
}

/* The per-CPU state an exception touches on the way in is back at its
 * value once the exception is handled, whichever way it ends: a fix-up, a
 * trap that returns, a fault on a missing page. */
KSELFTEST(entry_per_cpu_counters_survive_exceptions)
{
	struct counters {
		int irq_count, debug_stack_usage, preempt;
		unsigned long ist[N_EXCEPTION_STACKS];
	};
	auto read = []() {
		struct counters c;
		c.irq_count = this_cpu_read(irq_count);
		c.debug_stack_usage = this_cpu_read(debug_stack_usage);
		c.preempt = preempt_count();
		for (int i = 0; i < N_EXCEPTION_STACKS; i++)
			c.ist[i] = this_cpu_read(cpu_tss.x86_tss.ist[i]);
		return c;
	};
	struct counters before = read(), after;
	unsigned long w;

	for (int kind = 0; kind < 4; kind++) {
		switch (kind) {
		case 0:
			__asm__ __volatile__("1: ud2\n2:\n" _ASM_EXTABLE(1b, 2b) ::: "memory");
			break;
		case 1:
			__asm__ __volatile__("int3\n1:\n" _ASM_EXTABLE(1b, 1b) ::: "memory");
			break;
		case 2:
			KT_EXPECT_EQ(probe_kernel_read(&w, (void *)UNMAPPED_KERNEL_ADDR, sizeof(w)), -EFAULT);
			break;
		case 3:
			KT_EXPECT_EQ(probe_kernel_read(&w, (void *)0x8000000000000000UL, sizeof(w)), -EFAULT);
			break;
		}
		after = read();
		KT_EXPECT_EQ(after.irq_count, before.irq_count);
		KT_EXPECT_EQ(after.debug_stack_usage, before.debug_stack_usage);
		KT_EXPECT_EQ(after.preempt, before.preempt);
		for (int i = 0; i < N_EXCEPTION_STACKS; i++)
			KT_EXPECT_EQ(after.ist[i], before.ist[i]);
	}
}

KSELFTEST(entry_idt_gates)
{
	static const struct {
		int vector;
		void (*stub)(void);
		unsigned dpl, ist;
	} gates[] = {
		{ 0, divide_error, 0, 0 },	  { 1, debug, 0, DEBUG_STACK },
		{ 2, nmi, 0, NMI_STACK },	  { 3, int3, 3, DEBUG_STACK },
		{ 4, overflow, 3, 0 },		  { 5, bounds, 0, 0 },
		{ 6, invalid_op, 0, 0 },	  { 7, device_not_available, 0, 0 },
		{ 8, double_fault, 0, DOUBLEFAULT_STACK },
		{ 9, coprocessor_segment_overrun, 0, 0 },
		{ 10, invalid_TSS, 0, 0 },	  { 11, segment_not_present, 0, 0 },
		{ 12, stack_segment, 0, 0 },	  { 13, general_protection, 0, 0 },
		{ 14, page_fault, 0, 0 },	  { 15, spurious_interrupt_bug, 0, 0 },
		{ 16, coprocessor_error, 0, 0 },  { 17, alignment_check, 0, 0 },
		{ 18, machine_check, 0, MCE_STACK }, { 19, simd_coprocessor_error, 0, 0 },
		{ 0x80, entry_INT80_compat, 3, 0 },
	};

	for (const auto &e : gates) {
		const gate_desc *g = gate(idt_table, e.vector);

		kselftest_checkf(__kst_ctx,
				 gate_addr(g) == (unsigned long)e.stub && g->segment == __KERNEL_CS &&
					 g->dpl == e.dpl && g->ist == e.ist && g->p && g->type == GATE_INTERRUPT,
				 __FILE__, __LINE__, "vector %#x: addr %lx dpl %u ist %u", e.vector,
				 gate_addr(g), g->dpl, g->ist);
		/* The trace table differs only at the page fault. */
		if (e.vector != 14)
			KT_EXPECT(!memcmp(g, gate(trace_idt_table, e.vector), sizeof(*g)));
	}
	KT_EXPECT_EQ(gate_addr(gate(trace_idt_table, 14)), (unsigned long)trace_page_fault);
	/* While an NMI runs on the debug stack, #DB and #BP use no IST. */
	KT_EXPECT_EQ(gate(debug_idt_table, 1)->ist, 0);
	KT_EXPECT_EQ(gate(debug_idt_table, 3)->ist, 0);
	KT_EXPECT_EQ(gate(debug_idt_table, 8)->ist, DOUBLEFAULT_STACK);

	KT_EXPECT(test_bit(0x80, used_vectors) && test_bit(31, used_vectors));
	/* Device vectors go to the 8-byte stubs, in order. */
	KT_EXPECT_EQ(gate_addr(gate(idt_table, 0x41)),
		     (unsigned long)irq_entries_start + 8 * (0x41 - 0x20));
}

/* The processor reaches the table only through its read-only alias, which
 * shows the very gates the writers put into idt_table. */
KSELFTEST(entry_idt_read_only_alias)
{
	struct desc_ptr idtr;
	const unsigned long alias = fix_to_virt(FIX_RO_IDT);
	gate_desc probe = {};

	store_idt(&idtr);
	KT_EXPECT_EQ(idtr.address, alias);
	KT_EXPECT_EQ(idtr.size, IDT_ENTRIES * 16 - 1);
	KT_EXPECT_EQ(idt_descr.address, alias);
	KT_EXPECT(!memcmp((const void *)alias, idt_table, IDT_ENTRIES * 16));

	/* A write through the alias faults and leaves the gate as it was. */
	KT_EXPECT_EQ(probe_kernel_write((void *)(alias + 14 * 16), &probe, sizeof(probe)), -EFAULT);
	KT_EXPECT_EQ(gate_addr(gate(idt_table, 14)), (unsigned long)page_fault);
}

KSELFTEST(entry_probe_kernel)
{
	unsigned long v = 0x1234, w = 0;
	mm_segment_t fs = get_fs();

	KT_EXPECT_EQ(probe_kernel_read(&w, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(w, 0x1234);
	KT_EXPECT_EQ(probe_kernel_read(&w, (void *)UNMAPPED_KERNEL_ADDR, sizeof(w)), -EFAULT);
	KT_EXPECT_EQ(probe_kernel_write((void *)UNMAPPED_KERNEL_ADDR, &v, sizeof(v)), -EFAULT);
	/* The probe restores what it changed. */
	KT_EXPECT_EQ(get_fs().seg, fs.seg);
	KT_EXPECT(!pagefault_disabled());

	char buf[10];
	static const char abc[] = "abc";
	KT_EXPECT_EQ(strncpy_from_unsafe(buf, abc, 10), 4);
	KT_EXPECT_STREQ(buf, "abc");
	KT_EXPECT_EQ(strncpy_from_unsafe(buf, abc, 2), 2);
	KT_EXPECT_STREQ(buf, "a");
	KT_EXPECT_EQ(strncpy_from_unsafe(buf, (void *)UNMAPPED_KERNEL_ADDR, 5), -EFAULT);
}

KSELFTEST(entry_user_access_refuses_kernel_addresses)
{
	static const char secret[16] = "kernel secret";
	char dst[16];
	u64 v8 = 0;

	memset(dst, 0x55, sizeof(dst));
	KT_EXPECT_EQ(copy_from_user(dst, (const void __user *)secret, sizeof(dst)), sizeof(dst));
	/* Nothing of the kernel object leaks: the buffer is zeroed. */
	for (char c : dst)
		KT_EXPECT_EQ(c, 0);
	KT_EXPECT_EQ(copy_to_user((void __user *)dst, secret, 4), 4);
	KT_EXPECT_EQ(get_user_8(&v8, (const void __user *)secret), -EFAULT);
	KT_EXPECT_EQ(v8, 0);
	KT_EXPECT_EQ(put_user_8(1, (void __user *)dst), -EFAULT);
	KT_EXPECT_EQ(clear_user((void __user *)dst, 8), 8);
	KT_EXPECT(!access_ok((const void __user *)secret, 1));
}

KSELFTEST(entry_user_access_limit_edges)
{
	static u64 area[4] = { 0x1111, 0x2222, 0x3333, 0x4444 };
	mm_segment_t fs = get_fs();
	char *base = (char *)area;
	u64 v = 0;
	u8 b = 0;

	/* A limit right after the second word. */
	set_fs((mm_segment_t){ (unsigned long)(base + 16) });
	KT_EXPECT_EQ(get_user_8(&v, kt_user(base + 8)), 0);
	KT_EXPECT_EQ(v, 0x2222);
	KT_EXPECT_EQ(get_user_8(&v, kt_user(base + 9)), -EFAULT);
	KT_EXPECT_EQ(get_user_1(&b, kt_user(base + 15)), 0);
	KT_EXPECT_EQ(get_user_1(&b, kt_user(base + 16)), -EFAULT);
	KT_EXPECT_EQ(put_user_8(0x5555, kt_user(base + 8)), 0);
	KT_EXPECT_EQ(area[1], 0x5555);
	KT_EXPECT_EQ(put_user_4(1, kt_user(base + 13)), -EFAULT);
	KT_EXPECT_EQ(area[1], 0x5555);

	u64 dst[3] = { 9, 9, 9 };
	KT_EXPECT_EQ(copy_from_user(dst, kt_user(base), 16), 0);
	KT_EXPECT_EQ(dst[1], 0x5555);
	/* One byte past the limit: refused before any access, and zeroed. */
	KT_EXPECT_EQ(copy_from_user(dst, kt_user(base), 17), 17);
	KT_EXPECT(dst[0] == 0 && dst[1] == 0 && dst[2] == 0);
	KT_EXPECT_EQ(copy_to_user(kt_user(base + 1), dst, 16), 16);

	/* 13 bytes: one word and five bytes. */
	area[0] = area[1] = ~0ULL;
	KT_EXPECT_EQ(clear_user(kt_user(base), 13), 0);
	KT_EXPECT_EQ(area[0], 0);
	KT_EXPECT_EQ(area[1], 0xffffff0000000000ULL);
	area[1] = 0x2222;
	set_fs(fs);
}

/* One page mapped in a fixmap slot, the next slot left unmapped. */
static __page_aligned_bss char fault_page[PAGE_SIZE];
#define TEST_SLOT 10
#define TEST_VADDR (0xffffffffff400000UL + TEST_SLOT * PAGE_SIZE)

KSELFTEST(entry_copy_fault_tail)
{
	mm_segment_t fs = get_fs();
	char *mapped = (char *)TEST_VADDR;
	char dst[300];

	KT_EXPECT(!level1_fixmap_pgt[TEST_SLOT].pte && !level1_fixmap_pgt[TEST_SLOT + 1].pte);
	level1_fixmap_pgt[TEST_SLOT].pte = __pa_symbol(fault_page) | 0x63;
	__asm__ __volatile__("invlpg (%0)" :: "r"(mapped) : "memory");
	memset(fault_page, 'u', PAGE_SIZE);

	set_fs(KERNEL_DS);
	/* 100 bytes readable, then the hole: 200 left, and zeroed. */
	memset(dst, 0x55, sizeof(dst));
	KT_EXPECT_EQ(copy_from_user(dst, kt_user(mapped + PAGE_SIZE - 100), 300), 200);
	KT_EXPECT(dst[0] == 'u' && dst[99] == 'u' && dst[100] == 0 && dst[299] == 0);
	/* Unaligned and short copies through every loop of the worker. */
	for (unsigned n = 1; n < 80; n += 13) {
		memset(dst, 0x55, sizeof(dst));
		KT_EXPECT_EQ(copy_from_user(dst + 3, kt_user(mapped + PAGE_SIZE - n), n + 64), 64);
		KT_EXPECT(dst[3 + n - 1] == 'u' && dst[3 + n] == 0 && dst[3 + n + 63] == 0);
	}
	/* Writes stop at the hole too. */
	memset(dst, 'k', sizeof(dst));
	KT_EXPECT_EQ(copy_to_user(kt_user(mapped + PAGE_SIZE - 40), dst, 100), 60);
	KT_EXPECT_EQ(fault_page[PAGE_SIZE - 1], 'k');
	/* The second word would cross into the hole: it and the 4 bytes
	 * after it are left. */
	KT_EXPECT_EQ(clear_user(kt_user(mapped + PAGE_SIZE - 12), 20), 12);
	KT_EXPECT(fault_page[PAGE_SIZE - 12] == 0 && fault_page[PAGE_SIZE - 5] == 0);
	KT_EXPECT_EQ(fault_page[PAGE_SIZE - 4], 'k');
	set_fs(fs);

	level1_fixmap_pgt[TEST_SLOT].pte = 0;
	__asm__ __volatile__("invlpg (%0)" :: "r"(mapped) : "memory");
}

KSELFTEST(entry_stack_kinds_and_traces)
{
	unsigned long here;
	struct stack_info info;
	unsigned long visit = 0;
	/* Room for every word of the stack: the walk ends with the marker. */
	static unsigned long entries[THREAD_SIZE / sizeof(long) + 1];
	struct stack_trace trace = { 0, ARRAY_SIZE(entries), entries, 0 };

	KT_EXPECT_EQ(get_stack_info(&here, nullptr, &info, &visit), 0);
	KT_EXPECT_EQ(info.type, STACK_TYPE_TASK);
	/* A second visit of the same kind ends a walk. */
	KT_EXPECT_EQ(get_stack_info(&here, nullptr, &info, &visit), -EINVAL);
	KT_EXPECT_EQ(info.type, STACK_TYPE_UNKNOWN);

	unsigned long *nmi_top = (unsigned long *)this_cpu_read(orig_ist.ist[NMI_STACK - 1]);
	KT_EXPECT_EQ(get_stack_info(nmi_top - 1, nullptr, &info, nullptr), 0);
	KT_EXPECT_EQ(info.type, STACK_TYPE_EXCEPTION + NMI_STACK - 1);
	KT_EXPECT_EQ(info.end, nmi_top);
	/* The debug stack lies right above the NMI stack. */
	KT_EXPECT_EQ(get_stack_info(nmi_top, nullptr, &info, nullptr), 0);
	KT_EXPECT_EQ(info.type, STACK_TYPE_EXCEPTION + DEBUG_STACK - 1);
	KT_EXPECT_EQ(get_stack_info((unsigned long *)UNMAPPED_KERNEL_ADDR, nullptr, &info, nullptr),
		     -EINVAL);

	unsigned long *irq_top = this_cpu_read(irq_stack_ptr);
	KT_EXPECT_EQ(get_stack_info(irq_top, nullptr, &info, nullptr), 0);
	KT_EXPECT_EQ(info.type, STACK_TYPE_IRQ);

	const char *b, *e;
	stack_type_str((enum stack_type)(STACK_TYPE_EXCEPTION + DEBUG_STACK - 1), &b, &e);
	KT_EXPECT(!strcmp(b, "#DB") && !strcmp(e, "EOE"));

	save_stack_trace(&trace);
	KT_EXPECT(trace.nr_entries >= 2);
	KT_EXPECT_EQ(entries[trace.nr_entries - 1], ~0UL);
	KT_EXPECT(entries[0] >= (unsigned long)_stext && entries[0] < (unsigned long)_etext);
}

KSELFTEST(entry_fixup_handlers)
{
	/* A hand-made entry: its handler field selects what the fix-up does. */
	static struct exception_table_entry e;
	struct pt_regs regs = {};
	unsigned long target = (unsigned long)&e + 0x40;

	e.fixup = (int)(target - (unsigned long)&e.fixup);
	e.handler = (int)((unsigned long)ex_handler_fault - (unsigned long)&e.handler);
	KT_EXPECT(ex_fixup_handler(&e)(&e, &regs, 14));
	KT_EXPECT_EQ(regs.ip, target);
	KT_EXPECT_EQ(regs.ax, 14);
}

/* Test-only: with "entry_test_oops" the run ends in a deliberate oops. */
static bool oops_requested;

static int __init entry_test_oops_setup(char *s)
{
	oops_requested = true;
	return 1;
}
__setup("entry_test_oops", entry_test_oops_setup);

KSELFTEST(entry_zz_deliberate_oops)
{
	if (!oops_requested)
		return;
	printk(KERN_ERR "entry test: reading from a null pointer\n");
	/* Through a register, so the compiler does not see a constant null
	 * dereference and refuse it. */
	volatile unsigned long *p;
	__asm__("" : "=r"(p) : "0"(8UL));
	(void)*p;
	KT_EXPECT(false);
}

KOVRA_END_DECLS
