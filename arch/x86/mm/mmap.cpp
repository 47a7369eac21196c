/*
 * The layout of a new program's address space: bottom-up from a base a
 * third of the way up, or top-down below a gap for the stack, each moved
 * by a random page-granular offset when the task randomises its layout.
 */
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/random.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <uapi/kovra/personality.h>
#include <asm/processor.h>

#define MIN_GAP (128UL * 1024 * 1024)

KOVRA_BEGIN_DECLS

const int mmap_rnd_bits_min = 28;
const int mmap_rnd_bits_max = 32;
int mmap_rnd_bits = 28;
const int mmap_rnd_compat_bits_min = 8;
const int mmap_rnd_compat_bits_max = 16;
int mmap_rnd_compat_bits = 8;

static bool task_is_addr32(struct task_struct *tsk)
{
	return test_ti_thread_flag(&tsk->thread_info, TIF_ADDR32);
}

unsigned long task_size_of(struct task_struct *tsk)
{
	if (!task_is_addr32(tsk))
		return TASK_SIZE_64;
	return (tsk->personality & ADDR_LIMIT_3GB) ? IA32_PAGE_OFFSET_3GB : IA32_PAGE_OFFSET;
}

static unsigned long stack_maxrandom_size(void)
{
	if (!(current->flags & PF_RANDOMIZE) || (current->personality & ADDR_NO_RANDOMIZE))
		return 0;
	return task_is_addr32(current) ? 0x7ffUL << PAGE_SHIFT : 0x3fffffUL << PAGE_SHIFT;
}

/* With an unlimited stack no gap below the top can be reserved for it. */
static bool mmap_is_legacy(void)
{
	if (current->personality & ADDR_COMPAT_LAYOUT)
		return true;
	if (rlimit(RLIMIT_STACK) == RLIM_INFINITY)
		return true;
	return sysctl_legacy_va_layout != 0;
}

unsigned long arch_mmap_rnd(void)
{
	unsigned long rnd;

	if (task_is_addr32(current))
		rnd = get_random_long() & ((1UL << mmap_rnd_compat_bits) - 1);
	else
		rnd = get_random_long() & ((1UL << mmap_rnd_bits) - 1);
	return rnd << PAGE_SHIFT;
}

static unsigned long mmap_base(unsigned long rnd)
{
	unsigned long gap = rlimit(RLIMIT_STACK);
	unsigned long max_gap = TASK_SIZE / 6 * 5;

	if (gap < MIN_GAP + stack_maxrandom_size())
		gap = MIN_GAP + stack_maxrandom_size();
	if (gap > max_gap)
		gap = max_gap;
	return PAGE_ALIGN(TASK_SIZE - gap - rnd);
}

void arch_pick_mmap_layout(struct mm_struct *mm)
{
	unsigned long random_factor = 0;

	if (current->flags & PF_RANDOMIZE)
		random_factor = arch_mmap_rnd();

	mm->mmap_legacy_base = TASK_UNMAPPED_BASE + random_factor;
	if (mmap_is_legacy()) {
		mm->mmap_base = mm->mmap_legacy_base;
		mm->get_unmapped_area = arch_get_unmapped_area;
	} else {
		mm->mmap_base = mmap_base(random_factor);
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	}
}

const char *arch_vma_name(struct vm_area_struct *vma)
{
	if (vma->vm_flags & VM_MPX)
		return "[mpx]";
	return nullptr;
}

KOVRA_END_DECLS
