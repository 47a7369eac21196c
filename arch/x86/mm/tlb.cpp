/*
 * Switching a CPU between address spaces and keeping the processors'
 * TLBs consistent with the page tables.  Each address space records the
 * CPUs that may hold its translations; a CPU running a kernel thread on a
 * borrowed address space is lazy and drops out of that set on the first
 * flush it is asked for, reloading CR3 when it returns.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/irqflags.h>
#include <kovra/mm_types.h>
#include <kovra/percpu.h>
#include <kovra/smp.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/trace_events.h>
#include <kovra/mm.h>
#include <kovra/sched.h>

struct task_struct;

/* One flush request, on the requester's stack until every target ran. */
struct flush_tlb_info {
	struct mm_struct *flush_mm;
	unsigned long flush_start;
	unsigned long flush_end;
};

KOVRA_BEGIN_DECLS

unsigned long tlb_single_page_flush_ceiling = 33;

/* The tlb_flush event, only from a CPU that is online. */
static void tlb_flush_event(int reason, unsigned long pages)
{
	if (cpu_online(smp_processor_id()))
		trace_tlb_flush(reason, pages);
}

static unsigned long current_stack_pointer(void)
{
	unsigned long sp;

	__asm__ __volatile__("movq %%rsp, %0" : "=r"(sp));
	return sp;
}

static void load_cr3(pgd_t *pgd)
{
	write_cr3(__pa(pgd));
}

/* User code of this address space may read performance counters. */
static void load_mm_cr4(struct mm_struct *mm)
{
	if (mm->context.perf_rdpmc_allowed.read_relaxed())
		cr4_set_bits(X86_CR4_PCE);
	else
		cr4_clear_bits(X86_CR4_PCE);
}

static void load_mm_ldt(struct mm_struct *mm)
{
	struct ldt_struct *ldt = READ_ONCE(mm->context.ldt);

	if (ldt)
		set_ldt(ldt->entries, (unsigned int)ldt->size);
	else
		set_ldt(nullptr, 0);
}

/*
 * Leaves a borrowed address space: the CPU drops out of its mask, so it
 * is asked for no more flushes of it, and runs on the kernel's own table
 * until it switches back (which then reloads CR3).
 */
void leave_mm(int cpu)
{
	struct mm_struct *active_mm = this_cpu_read(cpu_tlbstate.active_mm);

	BUG_ON(this_cpu_read(cpu_tlbstate.state) == TLB_STATE_IN_USE);
	if (cpumask_test_cpu(cpu, mm_cpumask(active_mm))) {
		cpumask_clear_cpu(cpu, mm_cpumask(active_mm));
		load_cr3(init_level4_pgt);
		tlb_flush_event(TLB_FLUSH_ON_TASK_SWITCH, TLB_FLUSH_ALL);
	}
}

void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	int cpu = smp_processor_id();

	if (likely(prev != next)) {
		/* The kernel stack must stay mapped across the switch. */
		unsigned long sp = current_stack_pointer();
		pgd_t *pgd = next->pgd + pgd_index(sp);

		if (unlikely(pgd_none(*pgd)))
			set_pgd(pgd, init_mm.pgd[pgd_index(sp)]);

		this_cpu_write(cpu_tlbstate.state, TLB_STATE_IN_USE);
		this_cpu_write(cpu_tlbstate.active_mm, next);

		/*
		 * The bit is set before CR3 is loaded and the old one cleared
		 * after: a CPU that changes next's tables and then reads the
		 * mask either sees this CPU or is seen by its CR3 load.
		 */
		cpumask_set_cpu(cpu, mm_cpumask(next));
		load_cr3(next->pgd);
		tlb_flush_event(TLB_FLUSH_ON_TASK_SWITCH, TLB_FLUSH_ALL);
		cpumask_clear_cpu(cpu, mm_cpumask(prev));

		load_mm_cr4(next);
		if (unlikely(prev->context.ldt != next->context.ldt))
			load_mm_ldt(next);
		return;
	}

	this_cpu_write(cpu_tlbstate.state, TLB_STATE_IN_USE);
	BUG_ON(this_cpu_read(cpu_tlbstate.active_mm) != next);

	/* Lazy mode was left on the way: flushes were missed, start over. */
	if (!cpumask_test_cpu(cpu, mm_cpumask(next))) {
		cpumask_set_cpu(cpu, mm_cpumask(next));
		load_cr3(next->pgd);
		tlb_flush_event(TLB_FLUSH_ON_TASK_SWITCH, TLB_FLUSH_ALL);
		load_mm_cr4(next);
		load_mm_ldt(next);
	}
}

void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	unsigned long flags;

	local_irq_save(flags);
	switch_mm_irqs_off(prev, next, tsk);
	local_irq_restore(flags);
}

/* A remote CPU's part of a flush request, in interrupt context. */
static void flush_tlb_func(void *info)
{
	struct flush_tlb_info *f = (struct flush_tlb_info *)info;

	this_cpu_ptr(&irq_stat)->irq_tlb_count++;

	/* The CPU switched away since the mask was read. */
	if (f->flush_mm && f->flush_mm != this_cpu_read(cpu_tlbstate.active_mm))
		return;

	if (this_cpu_read(cpu_tlbstate.state) == TLB_STATE_IN_USE) {
		if (f->flush_end == TLB_FLUSH_ALL) {
			__flush_tlb();
			tlb_flush_event(TLB_REMOTE_SHOOTDOWN, TLB_FLUSH_ALL);
		} else {
			for (unsigned long addr = f->flush_start; addr < f->flush_end; addr += PAGE_SIZE)
				__flush_tlb_single(addr);
			tlb_flush_event(TLB_REMOTE_SHOOTDOWN, (f->flush_end - f->flush_start) >> PAGE_SHIFT);
		}
	} else {
		leave_mm(smp_processor_id());
	}
}

void native_flush_tlb_others(const struct cpumask *cpumask, struct mm_struct *mm,
			     unsigned long start, unsigned long end)
{
	struct flush_tlb_info info = { mm, start, end ? end : start + PAGE_SIZE };

	tlb_flush_event(TLB_REMOTE_SEND_IPI, info.flush_end == TLB_FLUSH_ALL ? TLB_FLUSH_ALL :
			(info.flush_end - info.flush_start) >> PAGE_SHIFT);
	smp_call_function_many(cpumask, flush_tlb_func, &info, true);
}

/* Everything, global entries included, then out of a borrowed space. */
static void do_flush_tlb_all(void *info)
{
	__flush_tlb_all();
	if (this_cpu_read(cpu_tlbstate.state) == TLB_STATE_LAZY)
		leave_mm(smp_processor_id());
}

void flush_tlb_all(void)
{
	on_each_cpu(do_flush_tlb_all, nullptr, 1);
}

static void do_kernel_range_flush(void *info)
{
	struct flush_tlb_info *f = (struct flush_tlb_info *)info;

	for (unsigned long addr = f->flush_start; addr < f->flush_end; addr += PAGE_SIZE)
		__flush_tlb_single(addr);
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	/* Past the ceiling one full flush is cheaper than single pages. */
	if (end == TLB_FLUSH_ALL || end - start > tlb_single_page_flush_ceiling * PAGE_SIZE) {
		on_each_cpu(do_flush_tlb_all, nullptr, 1);
	} else {
		struct flush_tlb_info info = { nullptr, start, end };

		on_each_cpu(do_kernel_range_flush, &info, 1);
	}
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static void flush_others(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	if (cpumask_any_but(mm_cpumask(mm), smp_processor_id()) < (unsigned int)nr_cpu_ids)
		flush_tlb_others(mm_cpumask(mm), mm, start, end);
}

void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end,
			unsigned long vmflag)
{
	unsigned long base_pages_to_flush;

	if (current->active_mm != mm) {
		/* Pairs with the mask update of a CPU switching to mm. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		start = 0;
		end = TLB_FLUSH_ALL;
		goto out;
	}

	if (!current->mm) {
		/* A kernel thread borrowing mm: stop borrowing instead. */
		leave_mm(smp_processor_id());
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		start = 0;
		end = TLB_FLUSH_ALL;
		goto out;
	}

	if (end == TLB_FLUSH_ALL || (vmflag & VM_HUGETLB))
		base_pages_to_flush = TLB_FLUSH_ALL;
	else
		base_pages_to_flush = (end - start) >> PAGE_SHIFT;

	if (base_pages_to_flush > tlb_single_page_flush_ceiling) {
		base_pages_to_flush = TLB_FLUSH_ALL;
		__flush_tlb();
	} else {
		for (unsigned long addr = start; addr < end; addr += PAGE_SIZE)
			__flush_tlb_single(addr);
	}
	tlb_flush_event(TLB_LOCAL_MM_SHOOTDOWN, base_pages_to_flush);
	if (base_pages_to_flush == TLB_FLUSH_ALL) {
		start = 0;
		end = TLB_FLUSH_ALL;
	}
out:
	flush_others(mm, start, end);
}

void flush_tlb_page(struct vm_area_struct *vma, unsigned long address)
{
	struct mm_struct *mm = vma->vm_mm;

	if (current->active_mm == mm) {
		if (current->mm) {
			__flush_tlb_one(address);
		} else {
			leave_mm(smp_processor_id());
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
		}
	}
	/* An end of 0 asks for exactly one page. */
	flush_others(mm, address, 0);
}

void flush_tlb_current_task(void)
{
	struct mm_struct *mm = current->mm;

	__flush_tlb();
	tlb_flush_event(TLB_LOCAL_SHOOTDOWN, TLB_FLUSH_ALL);
	flush_others(mm, 0, TLB_FLUSH_ALL);
}

KOVRA_END_DECLS
