/*
 * Thread-local segments: the three per-thread GDT descriptors a thread
 * library sets with set_thread_area, their read-back, and their register
 * set for debuggers.  A request is checked whole before any slot changes.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/regset.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <asm/desc.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/tls.h>
#include <asm/uaccess.h>

#define GDT_ENTRY_TLS_MAX (GDT_ENTRY_TLS_MIN + GDT_ENTRY_TLS_ENTRIES - 1)

KOVRA_BEGIN_DECLS

/* The flags byte at offset 12, without the 64-bit bit. */
static u8 desc_flags(const struct user_desc *info)
{
	return ((const u8 *)info)[12] & 0x7f;
}

/* No segment is wanted: read-exec-only and not present, all else 0. */
static bool ldt_empty_request(const struct user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 && desc_flags(info) == 0x28;
}

static bool ldt_zero_request(const struct user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 && desc_flags(info) == 0;
}

bool ldt_info_empty(const struct user_desc *info)
{
	return ldt_empty_request(info) || ldt_zero_request(info);
}

u64 fill_ldt(const struct user_desc *info)
{
	u32 base = info->base_addr, limit = info->limit, a, b;

	if (ldt_info_empty(info))
		return 0;
	a = ((base & 0xffff) << 16) | (limit & 0xffff);
	b = (base & 0xff000000) | ((base & 0x00ff0000) >> 16) | (limit & 0x000f0000) |
	    ((info->read_exec_only ^ 1u) << 9) | (info->contents << 10) |
	    ((info->seg_not_present ^ 1u) << 15) | (info->seg_32bit << 22) |
	    (info->limit_in_pages << 23) | (info->useable << 20) | 0x7000; /* S, DPL 3 */
	return a | ((u64)b << 32);
}

bool tls_desc_okay(const struct user_desc *info)
{
	if (ldt_info_empty(info))
		return true;
	/* Only present 32-bit data segments. */
	return info->seg_32bit && !(info->contents & 2) && !info->seg_not_present;
}

void set_tls_desc(struct task_struct *p, int idx, const struct user_desc *info, int n)
{
	struct thread_struct *t = task_thread(p);
	struct desc_struct *desc = &t->tls_array[idx - GDT_ENTRY_TLS_MIN];

	for (int i = 0; i < n; i++, desc++, info++)
		desc->raw = fill_ldt(info);
	if (p == current)
		load_TLS(t, (unsigned int)smp_processor_id());
}

static int get_free_idx(void)
{
	struct thread_struct *t = current_thread();

	for (int idx = 0; idx < GDT_ENTRY_TLS_ENTRIES; idx++)
		if (!t->tls_array[idx].raw)
			return idx + GDT_ENTRY_TLS_MIN;
	return -ESRCH;
}

static unsigned short read_sel(int which)
{
	unsigned short v;

	switch (which) {
	case 0:
		__asm__ __volatile__("movw %%ds, %0" : "=rm"(v));
		break;
	case 1:
		__asm__ __volatile__("movw %%es, %0" : "=rm"(v));
		break;
	case 2:
		__asm__ __volatile__("movw %%fs, %0" : "=rm"(v));
		break;
	default:
		__asm__ __volatile__("movw %%gs, %0" : "=rm"(v));
		break;
	}
	return v;
}

/* A selector in use takes the new base only when loaded again. */
static void reload_segments_using(unsigned short sel)
{
	if (read_sel(0) == sel)
		__asm__ __volatile__("movl %k0, %%ds" ::"r"((unsigned int)sel) : "memory");
	if (read_sel(1) == sel)
		__asm__ __volatile__("movl %k0, %%es" ::"r"((unsigned int)sel) : "memory");
	if (read_sel(2) == sel)
		__asm__ __volatile__("movl %k0, %%fs" ::"r"((unsigned int)sel) : "memory");
	if (read_sel(3) == sel)
		load_gs_index(sel);
}

int do_set_thread_area(struct task_struct *p, int idx, void __user *u_info_ptr, int can_allocate)
{
	struct user_desc __user *u_info = (struct user_desc __user *)u_info_ptr;
	struct user_desc info;
	unsigned short modified_sel;

	if (copy_from_user(&info, u_info, sizeof(info)))
		return -EFAULT;
	if (!tls_desc_okay(&info))
		return -EINVAL;
	if (idx == -1)
		idx = (int)info.entry_number;
	if (idx == -1 && can_allocate) {
		idx = get_free_idx();
		if (idx < 0)
			return idx;
		if (put_user((u32)idx, &u_info->entry_number))
			return -EFAULT;
	}
	if (idx < GDT_ENTRY_TLS_MIN || idx > GDT_ENTRY_TLS_MAX)
		return -EINVAL;

	set_tls_desc(p, idx, &info, 1);

	modified_sel = (unsigned short)((idx << 3) | 3);
	if (p == current) {
		reload_segments_using(modified_sel);
	} else {
		struct thread_struct *t = task_thread(p);

		if (t->fsindex == modified_sel)
			t->fsbase = info.base_addr;
		if (t->gsindex == modified_sel)
			t->gsbase = info.base_addr;
	}
	return 0;
}

long sys_set_thread_area(struct user_desc __user *u_info)
{
	return do_set_thread_area(current, -1, u_info, 1);
}

void fill_user_desc(struct user_desc *info, int idx, const struct desc_struct *desc)
{
	u64 d = desc->raw;
	u32 a = (u32)d, b = (u32)(d >> 32);
	u32 type = (b >> 8) & 0xf;

	memset(info, 0, sizeof(*info));
	info->entry_number = (unsigned int)idx;
	info->base_addr = (unsigned int)get_desc_base(desc);
	info->limit = (a & 0xffff) | (b & 0x000f0000);
	info->seg_32bit = desc_is_32bit(desc);
	info->contents = type >> 2;
	info->read_exec_only = !(type & 2);
	info->limit_in_pages = (b >> 23) & 1;
	info->seg_not_present = !((b >> 15) & 1);
	info->useable = (b >> 20) & 1;
	info->lm = (b >> 21) & 1;
}

int do_get_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info)
{
	struct user_desc info;

	if (idx == -1) {
		u32 nr;

		if (get_user(nr, &u_info->entry_number))
			return -EFAULT;
		idx = (int)nr;
	}
	if (idx < GDT_ENTRY_TLS_MIN || idx > GDT_ENTRY_TLS_MAX)
		return -EINVAL;
	fill_user_desc(&info, idx, &task_thread(p)->tls_array[idx - GDT_ENTRY_TLS_MIN]);
	if (copy_to_user(u_info, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

long SyS_get_thread_area(struct user_desc __user *u_info)
{
	return do_get_thread_area(current, -1, u_info);
}

/* ------------------------------------------------------ register set */

int regset_tls_active(struct task_struct *target, const struct user_regset *regset)
{
	struct thread_struct *t = task_thread(target);
	int n = GDT_ENTRY_TLS_ENTRIES;

	while (n > 0 && !t->tls_array[n - 1].raw)
		n--;
	return n;
}

int regset_tls_get(struct task_struct *target, const struct user_regset *regset,
		   unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf)
{
	const struct desc_struct *tls;
	unsigned int slot;

	if (pos >= GDT_ENTRY_TLS_ENTRIES * sizeof(struct user_desc) ||
	    (pos % sizeof(struct user_desc)) != 0 || (count % sizeof(struct user_desc)) != 0)
		return -EINVAL;
	slot = pos / sizeof(struct user_desc);
	count /= sizeof(struct user_desc);
	if (count > GDT_ENTRY_TLS_ENTRIES - slot)
		return -EINVAL;
	tls = &task_thread(target)->tls_array[slot];
	for (unsigned int i = 0; i < count; i++) {
		struct user_desc info;

		fill_user_desc(&info, GDT_ENTRY_TLS_MIN + (int)(slot + i), &tls[i]);
		if (kbuf)
			memcpy((struct user_desc *)kbuf + i, &info, sizeof(info));
		else if (copy_to_user((struct user_desc __user *)ubuf + i, &info, sizeof(info)))
			return -EFAULT;
	}
	return 0;
}

int regset_tls_set(struct task_struct *target, const struct user_regset *regset,
		   unsigned int pos, unsigned int count, const void *kbuf, const void __user *ubuf)
{
	struct user_desc infobuf[GDT_ENTRY_TLS_ENTRIES];
	const struct user_desc *info;
	unsigned int n;

	if (pos >= GDT_ENTRY_TLS_ENTRIES * sizeof(struct user_desc) ||
	    (pos % sizeof(struct user_desc)) != 0 || (count % sizeof(struct user_desc)) != 0)
		return -EINVAL;
	n = count / sizeof(struct user_desc);
	if (n > GDT_ENTRY_TLS_ENTRIES - pos / sizeof(struct user_desc))
		return -EINVAL;
	if (kbuf) {
		info = (const struct user_desc *)kbuf;
	} else {
		if (copy_from_user(infobuf, ubuf, count))
			return -EFAULT;
		info = infobuf;
	}
	for (unsigned int i = 0; i < n; i++)
		if (!tls_desc_okay(&info[i]))
			return -EINVAL;
	set_tls_desc(target, GDT_ENTRY_TLS_MIN + (int)(pos / sizeof(struct user_desc)), info, (int)n);
	return 0;
}

KOVRA_END_DECLS
