/* Self-tests of the per-CPU areas on the running image: every possible
 * CPU has its own copy at its offset, the boot CPU's GS base, this_cpu_off
 * and cpu_number point into its copy in the first chunk (not the image's
 * section), the stack protector reads the canary there, and per-CPU
 * memory is allocated zeroed, per CPU, reused after free and continued
 * in new chunks once the first is full. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/hw_irq.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/special_insns.h>
#include "../../mm/percpu-internal.h"
#include "sched_tasks.h"
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(u64, kst_percpu_var) = 0x5eed;

namespace {

unsigned long kst_unit_addr(int cpu)
{
	return (unsigned long)pcpu_base_addr + pcpu_unit_offsets[cpu];
}

/* Offset to the unit of a per-CPU pointer's chunk. */
unsigned long kst_ptr_addr(const void *ptr, int cpu)
{
	return (unsigned long)ptr + per_cpu_offset(cpu);
}

/* Physical address by the direct map or, in the vmalloc window, by the
 * page tables. */
phys_addr_t kst_phys(unsigned long addr)
{
	if (!is_vmalloc_addr((void *)addr))
		return __pa(addr);
	struct page *pg = vmalloc_to_page((void *)addr);

	return pg ? PFN_PHYS(page_to_pfn(pg)) + (addr & ~PAGE_MASK) : 0;
}

} // namespace

KSELFTEST(percpu_static_copies)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long expect = (unsigned long)pcpu_base_addr -
				       (unsigned long)__per_cpu_start + pcpu_unit_offsets[cpu];

		KT_EXPECT_EQ(per_cpu_offset(cpu), expect);
		KT_EXPECT_EQ(per_cpu(this_cpu_off, cpu), per_cpu_offset(cpu));
		KT_EXPECT_EQ(per_cpu(cpu_number, cpu), cpu);
		/* The initial value came along with the copy. */
		KT_EXPECT_EQ(per_cpu(kst_percpu_var, cpu), 0x5eed);
		/* Nothing of the image's section is used any more. */
		KT_EXPECT(kst_ptr_addr(&kst_percpu_var, cpu) < (unsigned long)__per_cpu_load ||
			  kst_ptr_addr(&kst_percpu_var, cpu) >=
				  (unsigned long)__per_cpu_load + (__per_cpu_end - __per_cpu_start));
		KT_EXPECT(is_kernel_percpu_address(kst_ptr_addr(&kst_percpu_var, cpu)));
		KT_EXPECT_EQ(per_cpu_ptr_to_phys((void *)kst_ptr_addr(&kst_percpu_var, cpu)),
			     kst_phys(kst_ptr_addr(&kst_percpu_var, cpu)));
	}
	/* Copies are distinct: write every CPU's, then read them all back. */
	for_each_possible_cpu(cpu)
		per_cpu(kst_percpu_var, cpu) = 0x1000 + cpu;
	for_each_possible_cpu(cpu)
		KT_EXPECT_EQ(per_cpu(kst_percpu_var, cpu), 0x1000 + cpu);
	KT_EXPECT_EQ(this_cpu_read(kst_percpu_var), 0x1000 + smp_processor_id());
	this_cpu_write(kst_percpu_var, 0x77);
	KT_EXPECT_EQ(per_cpu(kst_percpu_var, smp_processor_id()), 0x77);
	for_each_possible_cpu(cpu)
		per_cpu(kst_percpu_var, cpu) = 0x5eed;

	KT_EXPECT(!is_kernel_percpu_address((unsigned long)&pcpu_base_addr));
}

KSELFTEST(percpu_gs_base)
{
	int cpu = smp_processor_id();
	u64 gs = native_read_msr(MSR_GS_BASE);

	KT_EXPECT_EQ(gs, (unsigned long)irq_stack_union + per_cpu_offset(cpu));
	KT_EXPECT_EQ(gs, kst_unit_addr(cpu));
	KT_EXPECT_EQ(this_cpu_read(this_cpu_off), per_cpu_offset(cpu));
	KT_EXPECT_EQ((unsigned long)this_cpu_ptr(&kst_percpu_var),
		     (unsigned long)per_cpu_ptr(&kst_percpu_var, cpu));
	/* The interrupt stack pointer is the top of this CPU's copy. */
	KT_EXPECT_EQ((unsigned long)this_cpu_read(irq_stack_ptr), gs + IRQ_STACK_SIZE);
	/* Units of the embedded first chunk are large-page aligned. */
	if (!is_vmalloc_addr(pcpu_base_addr))
		KT_EXPECT_EQ(gs % PMD_SIZE, 0);
}

/* A function the stack protector instruments. */
static noinline int kst_protected(int n)
{
	volatile char buf[64];

	for (int i = 0; i < 64; i++)
		buf[i] = (char)(n + i);
	return buf[n & 63];
}

KSELFTEST(percpu_canary)
{
	u64 canary;
	const unsigned char *code = (const unsigned char *)kst_protected;
	bool reads_gs40 = false;

	__asm__ __volatile__("movq %%gs:40, %0" : "=r"(canary));
	KT_EXPECT(canary != 0);
	KT_EXPECT_EQ(canary, *(u64 *)(kst_unit_addr(smp_processor_id()) + 40));

	/* The protected function loads its guard from %gs:40: a GS-prefixed
	 * 64-bit move from the absolute address 0x28. */
	for (int i = 0; i + 9 <= 64 && !reads_gs40; i++)
		reads_gs40 = code[i] == 0x65 && (code[i + 1] & 0xfb) == 0x48 &&
			     code[i + 2] == 0x8b && (code[i + 3] & 0xc7) == 0x04 &&
			     code[i + 4] == 0x25 && code[i + 5] == 0x28 && !code[i + 6] &&
			     !code[i + 7] && !code[i + 8];
	KT_EXPECT(reads_gs40);
	KT_EXPECT_EQ(kst_protected(3), 6);
}

KSELFTEST(percpu_alloc_sizes)
{
	static const struct {
		size_t size, align;
	} cases[] = { { 1, 1 }, { 8, 8 }, { 24, 8 }, { 64, 64 }, { 200, 16 },
		      { 1000, 128 }, { 4096, 4096 }, { 12000, 32 } };
	int cpu;

	for (const auto &c : cases) {
		char *p = (char *)__alloc_percpu(c.size, c.align);

		if (!KT_EXPECT(p))
			continue;
		for_each_possible_cpu(cpu) {
			char *a = per_cpu_ptr(p, cpu);
			bool zero = true;

			KT_EXPECT_EQ((unsigned long)a % c.align, 0);
			for (size_t i = 0; i < c.size; i++)
				zero &= !a[i];
			KT_EXPECT(zero);
			memset(a, 0x30 + cpu, c.size);
		}
		for_each_possible_cpu(cpu)
			KT_EXPECT_EQ(per_cpu_ptr(p, cpu)[c.size - 1], 0x30 + cpu);
		KT_EXPECT(!is_kernel_percpu_address((unsigned long)per_cpu_ptr(p, 0)));

		/* Freed space serves the next request of the same kind, zeroed. */
		free_percpu(p);
		char *q = (char *)__alloc_percpu(c.size, c.align);
		KT_EXPECT_EQ((unsigned long)q, (unsigned long)p);
		if (q) {
			for_each_possible_cpu(cpu)
				KT_EXPECT_EQ(per_cpu_ptr(q, cpu)[0], 0);
			free_percpu(q);
		}
	}
	free_percpu(nullptr);
}

KSELFTEST(percpu_alloc_atomic_and_reserved)
{
	u32 *a = (u32 *)__alloc_percpu_gfp(sizeof(u32), 4, GFP_NOWAIT);
	int cpu;

	if (KT_EXPECT(a)) {
		for_each_possible_cpu(cpu)
			*per_cpu_ptr(a, cpu) = cpu;
		for_each_possible_cpu(cpu)
			KT_EXPECT_EQ(*per_cpu_ptr(a, cpu), cpu);
		free_percpu(a);
	}

	/* Module static data comes from the reserved area after the
	 * image's own section. */
	void *r = __alloc_reserved_percpu(256, 8);
	if (KT_EXPECT(r)) {
		unsigned long off = (unsigned long)r - (unsigned long)__per_cpu_start;

		KT_EXPECT(off >= (unsigned long)(__per_cpu_end - __per_cpu_start));
		KT_EXPECT(off < (unsigned long)pcpu_reserved_chunk_limit);
		free_percpu(r);
	}
}

/* Allocations past the first chunk's dynamic area go to a new chunk in
 * the vmalloc window, backed page by page; the background work keeps one
 * wholly free chunk when they are gone. */
KST_IN_TASK(percpu_new_chunk)
{
	enum { MAX_OBJS = 64 };
	static void *objs[MAX_OBJS];
	unsigned long first = (unsigned long)pcpu_first_chunk->base_addr;
	int n = 0, cpu;
	void *in_new = nullptr;

	while (n < MAX_OBJS && !in_new) {
		void *p = __alloc_percpu(8192, 4096);

		if (!KT_EXPECT(p))
			break;
		objs[n++] = p;
		unsigned long addr = (unsigned long)p - (unsigned long)__per_cpu_start +
				     (unsigned long)pcpu_base_addr;
		if (addr < first || addr >= first + pcpu_unit_size)
			in_new = p;
	}
	if (KT_EXPECT(in_new)) {
		for_each_possible_cpu(cpu) {
			char *a = (char *)per_cpu_ptr(in_new, cpu);

			KT_EXPECT(is_vmalloc_addr(a));
			KT_EXPECT(vmalloc_to_page(a));
			KT_EXPECT_EQ(per_cpu_ptr_to_phys(a + 100), kst_phys((unsigned long)(a + 100)));
			KT_EXPECT_EQ(a[0], 0);
			memset(a, 0x60 + cpu, 8192);
		}
		for_each_possible_cpu(cpu)
			KT_EXPECT_EQ(((char *)per_cpu_ptr(in_new, cpu))[8191], 0x60 + cpu);
	}
	while (n)
		free_percpu(objs[--n]);

	/* The background work runs here too: its mutex keeps it from running
	 * at the same time in a worker. */
	pcpu_balance_workfn(nullptr);
	int wholly_free = 0;
	struct pcpu_chunk *pos;
	unsigned long flags;

	spin_lock_irqsave(&pcpu_lock, flags);
	list_for_each_entry(pos, &pcpu_slot[pcpu_nr_slots - 1], list)
		wholly_free++;
	spin_unlock_irqrestore(&pcpu_lock, flags);
	KT_EXPECT(wholly_free <= 1);
	KT_EXPECT(pcpu_nr_empty_pop_pages >= PCPU_EMPTY_POP_PAGES_HIGH);
}

KOVRA_END_DECLS
