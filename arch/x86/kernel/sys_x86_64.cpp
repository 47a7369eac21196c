/*
 * Where new mappings go on this architecture: the bottom-up and top-down
 * choosers with the 32-bit and MAP_32BIT windows, the optional alignment
 * of file mappings against instruction-cache aliasing, and the 64-bit
 * mmap entry.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/random.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <uapi/kovra/mman.h>
#include <asm/elf.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

/* Not available until the processor set-up says it is needed. */
struct va_alignment va_align = { -1, 0, 0 };

static bool task_is_addr32(struct task_struct *tsk)
{
	return test_ti_thread_flag(&tsk->thread_info, TIF_ADDR32);
}

unsigned long get_align_mask(void)
{
	if (va_align.flags < 0)
		return 0;
	if (!(va_align.flags & (task_is_addr32(current) ? ALIGN_VA_32 : ALIGN_VA_64)))
		return 0;
	if (!(current->flags & PF_RANDOMIZE))
		return 0;
	return va_align.mask;
}

static unsigned long get_align_bits(void)
{
	return va_align.bits & get_align_mask();
}

unsigned long align_vdso_addr(unsigned long addr)
{
	unsigned long align_mask = get_align_mask();

	return ((addr + align_mask) & ~align_mask) | get_align_bits();
}

static int __init control_va_addr_alignment(char *str)
{
	if (va_align.flags < 0)
		return 1;
	if (*str == '=')
		str++;
	if (*str == 0)
		return 1;
	if (!strcmp(str, "32"))
		va_align.flags = ALIGN_VA_32;
	else if (!strcmp(str, "64"))
		va_align.flags = ALIGN_VA_64;
	else if (!strcmp(str, "off"))
		va_align.flags = 0;
	else if (!strcmp(str, "on"))
		va_align.flags = ALIGN_VA_32 | ALIGN_VA_64;
	else
		return 0;
	return 1;
}
__setup("align_va_addr", control_va_addr_alignment);

long sys_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
	      unsigned long fd, unsigned long off)
{
	if (off & ~PAGE_MASK)
		return -EINVAL;
	return sys_mmap_pgoff(addr, len, prot, flags, fd, off >> PAGE_SHIFT);
}

static void find_start_end(unsigned long flags, unsigned long *begin, unsigned long *end)
{
	if (!task_is_addr32(current) && (flags & MAP_32BIT)) {
		/* The window below 2 GiB, its start spread over 32 MiB. */
		*begin = 0x40000000;
		*end = 0x80000000;
		if (current->flags & PF_RANDOMIZE)
			*begin = randomize_page(*begin, 0x02000000);
	} else {
		*begin = current->mm->mmap_legacy_base;
		*end = TASK_SIZE;
	}
}

unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	struct vm_unmapped_area_info info;
	unsigned long begin, end;

	if (flags & MAP_FIXED)
		return addr;

	find_start_end(flags, &begin, &end);
	if (len > end)
		return -ENOMEM;

	if (addr) {
		addr = PAGE_ALIGN(addr);
		vma = find_vma(mm, addr);
		if (end - len >= addr && (!vma || addr + len <= vma->vm_start))
			return addr;
	}

	info.flags = 0;
	info.length = len;
	info.low_limit = begin;
	info.high_limit = end;
	info.align_mask = 0;
	info.align_offset = pgoff << PAGE_SHIFT;
	if (filp) {
		info.align_mask = get_align_mask();
		info.align_offset += get_align_bits();
	}
	return vm_unmapped_area(&info);
}

unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr0,
					     unsigned long len, unsigned long pgoff,
					     unsigned long flags)
{
	struct vm_area_struct *vma;
	struct mm_struct *mm = current->mm;
	unsigned long addr = addr0;
	struct vm_unmapped_area_info info;

	if (len > TASK_SIZE)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;

	/* MAP_32BIT of a 64-bit task has its own window. */
	if (!task_is_addr32(current) && (flags & MAP_32BIT))
		goto bottomup;

	if (addr) {
		addr = PAGE_ALIGN(addr);
		vma = find_vma(mm, addr);
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vma->vm_start))
			return addr;
	}

	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = PAGE_SIZE;
	info.high_limit = mm->mmap_base;
	info.align_mask = 0;
	info.align_offset = pgoff << PAGE_SHIFT;
	if (filp) {
		info.align_mask = get_align_mask();
		info.align_offset += get_align_bits();
	}
	addr = vm_unmapped_area(&info);
	if (!(addr & ~PAGE_MASK))
		return addr;
	/* No room below mmap_base: try bottom-up from the legacy base. */
bottomup:
	return arch_get_unmapped_area(filp, addr0, len, pgoff, flags);
}

KOVRA_END_DECLS
