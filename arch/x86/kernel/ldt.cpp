/*
 * Local descriptor tables: one per address space, read and written with
 * modify_ldt, copied at fork and freed with the address space.  A table
 * is never changed in place: a write builds a whole new one, publishes it
 * and makes every CPU running the address space load it before the old
 * one goes, so no CPU ever sees a half-written descriptor.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mutex.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/desc.h>
#include <asm/mmu.h>
#include <asm/mmu_context.h>
#include <asm/paravirt.h>
#include <asm/tls.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static unsigned long ldt_alloc_size(int entries)
{
	return (unsigned long)entries * LDT_ENTRY_SIZE;
}

struct ldt_struct *alloc_ldt_struct(unsigned int size)
{
	unsigned long alloc_size;
	struct ldt_struct *new_ldt;

	if (size > LDT_ENTRIES)
		return nullptr;
	new_ldt = (struct ldt_struct *)kmalloc(sizeof(*new_ldt), GFP_KERNEL);
	if (!new_ldt)
		return nullptr;
	alloc_size = ldt_alloc_size((int)size);
	/* Whole zeroed pages always, as a hypervisor requires. */
	if (alloc_size > PAGE_SIZE)
		new_ldt->entries = (struct desc_struct *)vzalloc(PAGE_ALIGN(alloc_size));
	else
		new_ldt->entries = (struct desc_struct *)get_zeroed_page(GFP_KERNEL);
	if (!new_ldt->entries) {
		kfree(new_ldt);
		return nullptr;
	}
	new_ldt->size = (int)size;
	return new_ldt;
}

static void finalize_ldt_struct(struct ldt_struct *ldt)
{
	PVOP_VCALL2(pv_cpu_ops.alloc_ldt, ldt->entries, (unsigned int)ldt->size);
}

static void free_ldt_struct(struct ldt_struct *ldt)
{
	if (!ldt)
		return;
	PVOP_VCALL2(pv_cpu_ops.free_ldt, ldt->entries, (unsigned int)ldt->size);
	if (ldt_alloc_size(ldt->size) > PAGE_SIZE)
		vfree(ldt->entries);
	else
		free_page((unsigned long)ldt->entries);
	kfree(ldt);
}

static void load_ldt_of(struct mm_struct *mm)
{
	struct ldt_struct *ldt = __atomic_load_n(&mm->context.ldt, __ATOMIC_ACQUIRE);

	if (ldt)
		set_ldt(ldt->entries, (unsigned int)ldt->size);
	else
		set_ldt(nullptr, 0);
}

void flush_ldt(void *arg)
{
	struct mm_struct *mm = (struct mm_struct *)arg;

	if (current->active_mm == mm)
		load_ldt_of(mm);
}

static void install_ldt(struct mm_struct *mm, struct ldt_struct *ldt)
{
	__atomic_store_n(&mm->context.ldt, ldt, __ATOMIC_RELEASE);
	on_each_cpu_mask(mm_cpumask(mm), flush_ldt, mm, true);
	/* This CPU may not be in the mask yet (a task that borrows the
	 * address space): it loads the table itself. */
	flush_ldt(mm);
}

int init_new_context_ldt(struct task_struct *tsk, struct mm_struct *mm)
{
	struct mm_struct *old_mm = current->mm;
	struct ldt_struct *new_ldt;
	int retval = 0;

	mutex_init(&mm->context.lock);
	mm->context.ldt = nullptr;
	if (!old_mm)
		return 0;
	mutex_lock(&old_mm->context.lock);
	if (old_mm->context.ldt) {
		new_ldt = alloc_ldt_struct((unsigned int)old_mm->context.ldt->size);
		if (!new_ldt) {
			retval = -ENOMEM;
		} else {
			memcpy(new_ldt->entries, old_mm->context.ldt->entries,
			       ldt_alloc_size(new_ldt->size));
			finalize_ldt_struct(new_ldt);
			mm->context.ldt = new_ldt;
		}
	}
	mutex_unlock(&old_mm->context.lock);
	return retval;
}

void destroy_context_ldt(struct mm_struct *mm)
{
	free_ldt_struct(mm->context.ldt);
	mm->context.ldt = nullptr;
}

static int read_ldt(void __user *ptr, unsigned long bytecount)
{
	struct mm_struct *mm = current->mm;
	unsigned long size;
	int retval;

	mutex_lock(&mm->context.lock);
	if (!mm->context.ldt) {
		retval = 0;
		goto out_unlock;
	}
	if (bytecount > LDT_ENTRY_SIZE * LDT_ENTRIES)
		bytecount = LDT_ENTRY_SIZE * LDT_ENTRIES;
	size = ldt_alloc_size(mm->context.ldt->size);
	if (size > bytecount)
		size = bytecount;
	if (copy_to_user(ptr, mm->context.ldt->entries, size)) {
		retval = -EFAULT;
		goto out_unlock;
	}
	if (size != bytecount && clear_user((u8 __user *)ptr + size, bytecount - size)) {
		retval = -EFAULT;
		goto out_unlock;
	}
	retval = (int)bytecount;
out_unlock:
	mutex_unlock(&mm->context.lock);
	return retval;
}

static int read_default_ldt(void __user *ptr, unsigned long bytecount)
{
	/* The default LDT is 5 empty entries, 16 bytes each in its day. */
	if (bytecount > 128)
		bytecount = 128;
	if (clear_user(ptr, bytecount))
		return -EFAULT;
	return (int)bytecount;
}

int write_ldt(void __user *ptr, unsigned long bytecount, int oldmode)
{
	struct mm_struct *mm = current->mm;
	struct ldt_struct *new_ldt, *old_ldt;
	unsigned int old_nr_entries, new_nr_entries;
	struct user_desc ldt_info;
	u64 ldt;
	int error;

	if (bytecount != sizeof(ldt_info))
		return -EINVAL;
	if (copy_from_user(&ldt_info, ptr, sizeof(ldt_info)))
		return -EFAULT;
	if (ldt_info.entry_number >= LDT_ENTRIES)
		return -EINVAL;
	/* A conforming code segment only when it cannot be used. */
	if (ldt_info.contents == 3) {
		if (oldmode)
			return -EINVAL;
		if (ldt_info.seg_not_present == 0)
			return -EINVAL;
	}

	if ((oldmode && !ldt_info.base_addr && !ldt_info.limit) || ldt_info_empty(&ldt_info)) {
		ldt = 0;
	} else {
		if (oldmode)
			ldt_info.useable = 0;
		ldt = fill_ldt(&ldt_info);
	}

	mutex_lock(&mm->context.lock);
	old_ldt = mm->context.ldt;
	old_nr_entries = old_ldt ? (unsigned int)old_ldt->size : 0;
	new_nr_entries = ldt_info.entry_number + 1 > old_nr_entries ? ldt_info.entry_number + 1 :
								     old_nr_entries;
	error = -ENOMEM;
	new_ldt = alloc_ldt_struct(new_nr_entries);
	if (!new_ldt)
		goto out_unlock;
	if (old_ldt)
		memcpy(new_ldt->entries, old_ldt->entries, old_nr_entries * LDT_ENTRY_SIZE);
	new_ldt->entries[ldt_info.entry_number].raw = ldt;
	finalize_ldt_struct(new_ldt);
	install_ldt(mm, new_ldt);
	free_ldt_struct(old_ldt);
	error = 0;
out_unlock:
	mutex_unlock(&mm->context.lock);
	return error;
}

long sys_modify_ldt(int func, void __user *ptr, unsigned long bytecount)
{
	int ret = -ENOSYS;

	switch (func) {
	case 0:
		ret = read_ldt(ptr, bytecount);
		break;
	case 1:
		ret = write_ldt(ptr, bytecount, 1);
		break;
	case 2:
		ret = read_default_ldt(ptr, bytecount);
		break;
	case 0x11:
		ret = write_ldt(ptr, bytecount, 0);
		break;
	}
	/* The call's result is 32 bits wide, errors included. */
	return (long)(unsigned int)ret;
}

KOVRA_END_DECLS
