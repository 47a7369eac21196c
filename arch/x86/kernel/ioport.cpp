/*
 * I/O permissions of a thread: the per-thread port bitmap that ioperm
 * edits and the CPU's TSS carries, and the I/O privilege level of iopl.
 */
#include <kovra/kernel.h>
#include <kovra/bitmap.h>
#include <kovra/capability.h>
#include <kovra/errno.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/tls.h>

#define X86_EFLAGS_IOPL 0x3000UL

KOVRA_BEGIN_DECLS

static bool may_raise_io_privilege(void)
{
	return capable(CAP_SYS_RAWIO) && get_securelevel() <= 0;
}

long sys_ioperm(unsigned long from, unsigned long num, int turn_on)
{
	struct thread_struct *t = current_thread();
	struct tss_struct *tss;
	unsigned int i, max_long, bytes, bytes_updated;

	/* An empty range or one past the last port fails too. */
	if ((from + num <= from) || (from + num > IO_BITMAP_BITS))
		return -EINVAL;
	if (turn_on && !may_raise_io_privilege())
		return -EPERM;

	if (!t->io_bitmap_ptr) {
		unsigned long *bitmap = (unsigned long *)kmalloc(IO_BITMAP_BYTES, GFP_KERNEL);

		if (!bitmap)
			return -ENOMEM;
		memset(bitmap, 0xff, IO_BITMAP_BYTES);
		t->io_bitmap_ptr = bitmap;
		set_tsk_thread_flag(current, TIF_IO_BITMAP);
	}

	/* A clear bit allows the port. */
	if (turn_on)
		bitmap_clear(t->io_bitmap_ptr, (unsigned int)from, (int)num);
	else
		bitmap_set(t->io_bitmap_ptr, (unsigned int)from, (int)num);

	max_long = 0;
	for (i = 0; i < IO_BITMAP_LONGS; i++)
		if (t->io_bitmap_ptr[i] != ~0UL)
			max_long = i;
	bytes = (max_long + 1) * sizeof(unsigned long);
	bytes_updated = bytes > t->io_bitmap_max ? bytes : t->io_bitmap_max;
	t->io_bitmap_max = bytes;

	/* This CPU's TSS now, without a switch in between. */
	tss = &per_cpu(cpu_tss, smp_processor_id());
	memcpy(tss->io_bitmap, t->io_bitmap_ptr, bytes_updated);
	return 0;
}

long SyS_iopl(unsigned int level)
{
	struct pt_regs *regs = current_pt_regs();
	struct thread_struct *t = current_thread();
	unsigned int old = (unsigned int)(regs->flags >> 12) & 3;

	if (level > 3)
		return -EINVAL;
	if (level > old && !may_raise_io_privilege())
		return -EPERM;
	regs->flags = (regs->flags & ~X86_EFLAGS_IOPL) | ((unsigned long)level << 12);
	t->iopl = (unsigned long)level << 12;
	PVOP_VCALL1(pv_cpu_ops.set_iopl_mask, (unsigned int)t->iopl);
	return 0;
}

KOVRA_END_DECLS
