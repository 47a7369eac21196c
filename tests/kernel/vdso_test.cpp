/* Self-tests of the vDSO: the built-in images parse as shared objects
 * exporting their functions where the records say, a mapped 64-bit vDSO
 * tells the time and the CPU as the system calls do (on every CPU), the
 * vvar area gives the kernel's time page and SIGBUS for the missing clock
 * page, a move to another length is refused, a second vDSO is refused,
 * and the 32-bit image's entry stub and clock run from 32-bit code. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <asm/vdso.h>
#include <asm/vgtod.h>
#include "user_mode.h"
#include "kt_vdso.h"

KOVRA_BEGIN_DECLS

namespace {

/* ------------------------------------------------- reading an image */

constexpr u32 SHT_DYNSYM = 11;

u64 img_get(const u8 *p, unsigned n)
{
	u64 v = 0;

	for (unsigned i = 0; i < n; i++)
		v |= (u64)p[i] << (8 * i);
	return v;
}

} // namespace

long vdso_sym(const struct vdso_image *image, const char *name)
{
	const u8 *b = (const u8 *)image->data;
	bool is64 = b[4] == 2;
	u64 shoff = img_get(b + (is64 ? 40 : 32), is64 ? 8 : 4);
	unsigned shentsize = img_get(b + (is64 ? 58 : 46), 2);
	unsigned shnum = img_get(b + (is64 ? 60 : 48), 2);

	if (memcmp(b, "\177ELF", 4) || shoff + (u64)shnum * shentsize > image->size)
		return -1;
	for (unsigned i = 0; i < shnum; i++) {
		const u8 *sh = b + shoff + (u64)i * shentsize;
		u64 off, size, entsize, stroff;
		u32 link;

		if (img_get(sh + 4, 4) != SHT_DYNSYM)
			continue;
		off = img_get(sh + (is64 ? 24 : 16), is64 ? 8 : 4);
		size = img_get(sh + (is64 ? 32 : 20), is64 ? 8 : 4);
		link = img_get(sh + (is64 ? 40 : 24), 4);
		entsize = is64 ? 24 : 16;
		stroff = img_get(b + shoff + (u64)link * shentsize + (is64 ? 24 : 16), is64 ? 8 : 4);
		for (u64 s = off; s + entsize <= off + size; s += entsize) {
			const char *sym = (const char *)b + stroff + img_get(b + s, 4);

			if (!strcmp(sym, name))
				return (long)img_get(b + s + (is64 ? 8 : 4), is64 ? 8 : 4);
		}
	}
	return -1;
}

namespace {

/* The image carries the note "Kovra" with a release code. */
bool vdso_has_note(const struct vdso_image *image)
{
	const u8 *b = (const u8 *)image->data;

	for (unsigned long i = 0; i + 12 + 8 <= image->size; i += 4)
		if (img_get(b + i, 4) == 6 && img_get(b + i + 4, 4) == 4 &&
		    img_get(b + i + 8, 4) == 0 && !memcmp(b + i + 12, "Kovra", 6))
			return true;
	return false;
}

struct image_case {
	const char *name;
	const struct vdso_image *image;
	const char *syms[8];
};

const struct image_case image_cases[] = {
	{ "64-bit", &vdso_image_64,
	  { "__vdso_clock_gettime", "__vdso_gettimeofday", "__vdso_time", "__vdso_getcpu",
	    "clock_gettime", "gettimeofday", "time", "getcpu" } },
	{ "x32", &vdso_image_x32,
	  { "__vdso_clock_gettime", "__vdso_gettimeofday", "__vdso_time", "__vdso_getcpu" } },
	{ "32-bit", &vdso_image_32,
	  { "__vdso_clock_gettime", "__vdso_gettimeofday", "__vdso_time", "__kernel_vsyscall",
	    "__kernel_sigreturn", "__kernel_rt_sigreturn" } },
};

/* ------------------------------------------ the 64-bit program */

/* The data page's first words hold the functions' addresses: clock_gettime,
 * getcpu, gettimeofday, time.
 *
 * mov $0, %edi / mov $0x401100, %esi / call *0x401000 / mov %rax, %r12 /
 * mov $96, %eax / mov $0x401110, %edi / mov $0, %esi / syscall /
 * mov $0, %edi / mov $0x401120, %esi / call *0x401000 /
 * mov $0x401130, %edi / mov $0x401134, %esi / xor %edx, %edx / call *0x401008 /
 * mov %rax, %r13 / mov $309, %eax / mov $0x401138, %edi / mov $0x40113c, %esi /
 * xor %edx, %edx / syscall / mov $0x401140, %edi / xor %esi, %esi /
 * call *0x401010 / mov %rax, %r14 / xor %edi, %edi / call *0x401018 /
 * mov %rax, %r15 / ud2 */
const u8 kst_prog_vdso64[] = {
	0xbf, 0x00, 0x00, 0x00, 0x00, 0xbe, 0x00, 0x11, 0x40, 0x00, 0xff, 0x14,
	0x25, 0x00, 0x10, 0x40, 0x00, 0x49, 0x89, 0xc4, 0xb8, 0x60, 0x00, 0x00,
	0x00, 0xbf, 0x10, 0x11, 0x40, 0x00, 0xbe, 0x00, 0x00, 0x00, 0x00, 0x0f,
	0x05, 0xbf, 0x00, 0x00, 0x00, 0x00, 0xbe, 0x20, 0x11, 0x40, 0x00, 0xff,
	0x14, 0x25, 0x00, 0x10, 0x40, 0x00, 0xbf, 0x30, 0x11, 0x40, 0x00, 0xbe,
	0x34, 0x11, 0x40, 0x00, 0x31, 0xd2, 0xff, 0x14, 0x25, 0x08, 0x10, 0x40,
	0x00, 0x49, 0x89, 0xc5, 0xb8, 0x35, 0x01, 0x00, 0x00, 0xbf, 0x38, 0x11,
	0x40, 0x00, 0xbe, 0x3c, 0x11, 0x40, 0x00, 0x31, 0xd2, 0x0f, 0x05, 0xbf,
	0x40, 0x11, 0x40, 0x00, 0x31, 0xf6, 0xff, 0x14, 0x25, 0x10, 0x10, 0x40,
	0x00, 0x49, 0x89, 0xc6, 0x31, 0xff, 0xff, 0x14, 0x25, 0x18, 0x10, 0x40,
	0x00, 0x49, 0x89, 0xc7, 0x0f, 0x0b,
};

/* 32-bit: mov $20, %eax / call *0x401000 (__kernel_vsyscall) / mov %eax, %ebx /
 * push $0 / call *0x401004 (__vdso_time) / add $4, %esp / mov %eax, %esi /
 * push $0x401100 / push $5 / call *0x401008 (__vdso_clock_gettime) / add $8, %esp /
 * mov %eax, %edx / ud2 */
const u8 kst_prog_vdso32[] = {
	0xb8, 0x14, 0x00, 0x00, 0x00, 0xff, 0x15, 0x00, 0x10, 0x40, 0x00, 0x89,
	0xc3, 0x6a, 0x00, 0xff, 0x15, 0x04, 0x10, 0x40, 0x00, 0x83, 0xc4, 0x04,
	0x89, 0xc6, 0x68, 0x00, 0x11, 0x40, 0x00, 0x6a, 0x05, 0xff, 0x15, 0x08,
	0x10, 0x40, 0x00, 0x83, 0xc4, 0x08, 0x89, 0xc2, 0x0f, 0x0b,
};

/* Where the 32-bit test maps its image: below 4 GiB, clear of the
 * program's pages. */
#define KST_VDSO32_HINT	0x10000000UL

struct vdso_run {
	int cpu;		/* the CPU the program runs on */
	int mapped;		/* the mapping's result */
	unsigned long vdso;	/* where it went */
	unsigned long stack;
	bool compat;
};

struct vdso_run vdso_run_state;

void put_fn(unsigned long slot, unsigned long addr, unsigned int width)
{
	if (copy_to_user((void __user *)(KST_USER_DATA + slot), &addr, width))
		vdso_run_state.mapped = -EFAULT;
}

void vdso_prepare(struct kst_user *u)
{
	struct vdso_run *r = &vdso_run_state;
	struct mm_struct *mm = current->mm;
	unsigned long base;

	if (r->cpu >= 0)
		set_cpus_allowed_ptr(current, cpumask_of(r->cpu));
	if (r->compat) {
		r->mapped = (int)map_vdso_once(&vdso_image_32, KST_VDSO32_HINT);
		base = (unsigned long)mm->context.vdso;
		r->vdso = base;
		put_fn(0, base + vdso_sym(&vdso_image_32, "__kernel_vsyscall"), 4);
		put_fn(4, base + vdso_sym(&vdso_image_32, "__vdso_time"), 4);
		put_fn(8, base + vdso_sym(&vdso_image_32, "__vdso_clock_gettime"), 4);
		return;
	}
	/* The stack the placement is relative to. */
	mm->start_stack = r->stack;
	r->mapped = arch_setup_additional_pages(nullptr, 0);
	base = (unsigned long)mm->context.vdso;
	r->vdso = base;
	if (r->mapped || !base)
		return;
	put_fn(0, base + vdso_sym(&vdso_image_64, "__vdso_clock_gettime"), 8);
	put_fn(8, base + vdso_sym(&vdso_image_64, "__vdso_getcpu"), 8);
	put_fn(16, base + vdso_sym(&vdso_image_64, "__vdso_gettimeofday"), 8);
	put_fn(24, base + vdso_sym(&vdso_image_64, "__vdso_time"), 8);
}

s64 ts_ns(const u8 *p)
{
	s64 sec, nsec;

	memcpy(&sec, p, 8);
	memcpy(&nsec, p + 8, 8);
	return sec * NSEC_PER_SEC + nsec;
}

} // namespace

KSELFTEST(vdso_images_parse_with_their_symbols)
{
	for (const struct image_case &c : image_cases) {
		kselftest_checkf(__kst_ctx, c.image->size && !(c.image->size % PAGE_SIZE), __FILE__,
				 __LINE__, "%s: size %lu", c.name, c.image->size);
		kselftest_checkf(__kst_ctx, c.image->sym_vvar_start == -8192 &&
					    c.image->sym_vvar_page == -8192 &&
					    c.image->sym_pvclock_page == -4096 &&
					    c.image->sym_hpet_page == 0,
				 __FILE__, __LINE__, "%s: vvar area", c.name);
		kselftest_checkf(__kst_ctx, vdso_has_note(c.image), __FILE__, __LINE__,
				 "%s: no Kovra note", c.name);
		kselftest_checkf(__kst_ctx,
				 c.image->alt_len && c.image->alt_len % 13 == 0 &&
					 c.image->alt + c.image->alt_len <= c.image->size,
				 __FILE__, __LINE__, "%s: alternatives %lu+%lu", c.name, c.image->alt,
				 c.image->alt_len);
		for (const char *sym : c.syms) {
			long v;

			if (!sym)
				break;
			v = vdso_sym(c.image, sym);
			kselftest_checkf(__kst_ctx, v > 0 && (unsigned long)v < c.image->size,
					 __FILE__, __LINE__, "%s: %s at %ld", c.name, sym, v);
		}
	}
	/* Only the 64-bit image has the plain names. */
	KT_EXPECT_EQ(vdso_sym(&vdso_image_x32, "clock_gettime"), -1);
	/* The 32-bit record's offsets are the image's own symbols. */
	KT_EXPECT_EQ(vdso_sym(&vdso_image_32, "__kernel_vsyscall"),
		     vdso_image_32.sym___kernel_vsyscall);
	KT_EXPECT_EQ(vdso_sym(&vdso_image_32, "__kernel_sigreturn"),
		     vdso_image_32.sym___kernel_sigreturn);
	KT_EXPECT_EQ(vdso_sym(&vdso_image_32, "__kernel_rt_sigreturn"),
		     vdso_image_32.sym___kernel_rt_sigreturn);
	/* The landing pad follows the INT 0x80 in the stub (CD 80). */
	KT_EXPECT_EQ(vdso_image_32.sym_int80_landing_pad, vdso_image_32.sym___kernel_vsyscall + 9);
	KT_EXPECT_EQ(((const u8 *)vdso_image_32.data)[vdso_image_32.sym_int80_landing_pad - 2],
		     0xcd);
	KT_EXPECT(vdso_image_32.sym_VDSO32_NOTE_MASK > 0);
}

/* On every online CPU: the vDSO's clock brackets the system call's, and
 * its getcpu answers what the system call does. */
KSELFTEST(vdso_clock_and_getcpu_agree_with_the_calls)
{
	static struct kst_user u;
	struct vdso_run *r = &vdso_run_state;
	int cpu;

	for_each_online_cpu(cpu) {
		unsigned long before = get_seconds();
		u32 vcpu, vnode, scpu, snode;
		s64 v1, s, v2;
		struct timeval tv;

		memset(&u, 0, sizeof(u));
		memset(r, 0, sizeof(*r));
		r->cpu = cpu;
		r->stack = KST_USER_DATA + KST_USER_PAGE;
		u.code = kst_prog_vdso64;
		u.code_len = sizeof(kst_prog_vdso64);
		u.prepare = vdso_prepare;
		if (!kselftest_checkf(__kst_ctx, kst_run_user(&u), __FILE__, __LINE__,
				      "cpu %d: the program ran to its end (trap %d)", cpu, u.trapnr) ||
		    !KT_EXPECT_EQ(r->mapped, 0))
			return;
		/* Placed by whole pages in the 2 MiB window above the stack. */
		KT_EXPECT(r->vdso >= r->stack && r->vdso + vdso_image_64.size <= r->stack + PMD_SIZE);
		KT_EXPECT(!(r->vdso & ~PAGE_MASK));

		/* Real time read twice through the vDSO around gettimeofday:
		 * the call's microseconds lie between the two. */
		if (vsyscall_gtod_data.vclock_mode == VCLOCK_NONE) {
			/* No counter user mode may read: the vDSO asks the
			 * kernel and answers as the call does. */
			kselftest_checkf(__kst_ctx, (long)u.regs.r12 == 0 ||
						    (long)u.regs.r12 == -ENOSYS,
					 __FILE__, __LINE__, "cpu %d: clock_gettime %ld", cpu,
					 (long)u.regs.r12);
		} else {
			KT_EXPECT_EQ(u.regs.r12, 0);
			v1 = ts_ns(u.data_out + 0x100) / 1000;
			s = ts_ns(u.data_out + 0x110);	/* seconds, microseconds */
			s = (s / NSEC_PER_SEC) * 1000000 + s % NSEC_PER_SEC;
			v2 = ts_ns(u.data_out + 0x120) / 1000;
			kselftest_checkf(__kst_ctx, v1 > 0 && v1 <= s && s <= v2, __FILE__,
					 __LINE__, "cpu %d: vdso %ld, call %ld, vdso %ld us", cpu,
					 v1, s, v2);
		}

		KT_EXPECT_EQ(u.regs.r13, 0);
		memcpy(&vcpu, u.data_out + 0x130, 4);
		memcpy(&vnode, u.data_out + 0x134, 4);
		memcpy(&scpu, u.data_out + 0x138, 4);
		memcpy(&snode, u.data_out + 0x13c, 4);
		KT_EXPECT_EQ(vcpu, (u32)cpu);
		KT_EXPECT_EQ(scpu, (u32)cpu);
		KT_EXPECT_EQ(vnode, snode);

		KT_EXPECT_EQ(u.regs.r14, 0);
		memcpy(&tv, u.data_out + 0x140, sizeof(tv));
		/* gettimeofday reads the clock, which passes a second before
		 * the tick moves the coarse seconds on: bound it by a clock
		 * reading too. */
		KT_EXPECT(tv.tv_sec >= (long)before &&
			  tv.tv_sec <= (long)(ktime_get_real() / NSEC_PER_SEC) &&
			  tv.tv_usec >= 0 && tv.tv_usec < 1000000);
		KT_EXPECT(u.regs.r15 >= before && u.regs.r15 <= get_seconds());
	}
}

namespace {

void vdso_areas(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *text, *vvar, moved;
	unsigned long base, w = 0;
	int saved = vdso64_enabled;

	/* Switched off, an exec maps nothing. */
	vdso64_enabled = 0;
	KT_EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	KT_EXPECT(!mm->context.vdso);
	vdso64_enabled = saved;

	mm->start_stack = KST_USER_DATA + KST_USER_PAGE;
	if (!KT_EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), 0))
		return;
	base = (unsigned long)mm->context.vdso;
	KT_EXPECT(mm->context.vdso_image == &vdso_image_64);
	text = find_vma(mm, base);
	vvar = find_vma(mm, base - 2 * PAGE_SIZE);
	if (!KT_EXPECT(text && vvar && text != vvar))
		return;
	KT_EXPECT_EQ(text->vm_start, base);
	KT_EXPECT_EQ(text->vm_end - text->vm_start, vdso_image_64.size);
	KT_EXPECT_STREQ(text->vm_ops->name(text), "[vdso]");
	KT_EXPECT_EQ(vvar->vm_start, base - 2 * PAGE_SIZE);
	KT_EXPECT_EQ(vvar->vm_end, base);
	KT_EXPECT_STREQ(vvar->vm_ops->name(vvar), "[vvar]");

	/* The vvar page is the kernel's time page; the paravirtual clock's
	 * page is absent (a fault, SIGBUS for a program). */
	KT_EXPECT(!copy_from_user(&w, (const void __user *)(base - 2 * PAGE_SIZE +
							    VVAR_GTOD_OFFSET + 16), 8));
	KT_EXPECT_EQ(w, vsyscall_gtod_data.mask);
	if (!pvclock_pvti_cpu0_va())
		KT_EXPECT(copy_from_user(&w, (const void __user *)(base - PAGE_SIZE), 8) != 0);
	/* The text is the image. */
	KT_EXPECT(!copy_from_user(&w, (const void __user *)base, 8));
	KT_EXPECT(!memcmp(&w, vdso_image_64.data, 8));

	/* A second vDSO is refused. */
	KT_EXPECT_EQ(map_vdso_once(&vdso_image_64, 0), -EEXIST);

	/* A move to another length is refused; a whole one is followed. */
	moved = *text;
	moved.vm_end = moved.vm_start + 2 * vdso_image_64.size;
	KT_EXPECT_EQ(text->vm_ops->mremap(&moved), -EINVAL);
	KT_EXPECT_EQ((unsigned long)mm->context.vdso, base);
	moved.vm_start = base + PMD_SIZE;
	moved.vm_end = moved.vm_start + vdso_image_64.size;
	KT_EXPECT_EQ(text->vm_ops->mremap(&moved), 0);
	KT_EXPECT_EQ((unsigned long)mm->context.vdso, base + PMD_SIZE);
	mm->context.vdso = (void __user *)base;
}

} // namespace

KSELFTEST(vdso_areas_faults_and_moves)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, vdso_areas));
}

/* The 32-bit stub enters the kernel the fastest way the processor has
 * and returns at its landing pad; the 32-bit clock functions run. */
KSELFTEST(vdso_32_bit_stub_and_clock)
{
	static struct kst_user u;
	struct vdso_run *r = &vdso_run_state;
	unsigned long before = get_seconds();
	s32 ts[2];

	memset(&u, 0, sizeof(u));
	memset(r, 0, sizeof(*r));
	r->cpu = -1;
	r->compat = true;
	u.code = kst_prog_vdso32;
	u.code_len = sizeof(kst_prog_vdso32);
	u.compat = true;
	u.prepare = vdso_prepare;
	if (!KT_EXPECT(kst_run_user(&u)) || !KT_EXPECT_EQ(r->mapped, 0))
		return;
	KT_EXPECT_EQ(r->vdso, KST_VDSO32_HINT + 2 * PAGE_SIZE);
	KT_EXPECT((s32)u.regs.bx > 0);				/* getpid */
	kselftest_checkf(__kst_ctx,
			 (u32)u.regs.si >= (u32)before && (u32)u.regs.si <= (u32)get_seconds(),
			 __FILE__, __LINE__, "time %x, before %lx", (u32)u.regs.si, before);
	/* The coarse real-time clock, straight from the time record. */
	KT_EXPECT_EQ((u32)u.regs.dx, 0);
	memcpy(ts, u.data_out + 0x100, sizeof(ts));
	KT_EXPECT(ts[0] >= (s32)before - 1 && ts[0] <= (s32)get_seconds());
	KT_EXPECT(ts[1] >= 0 && ts[1] < (s32)NSEC_PER_SEC);
	/* The ESP the program had is back. */
	KT_EXPECT_EQ((u32)u.regs.sp, (u32)(KST_USER_DATA + KST_USER_PAGE - 64));
}

KOVRA_END_DECLS
