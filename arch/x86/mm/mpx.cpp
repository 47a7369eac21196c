/*
 * MPX bounds tables: once a process asks, the kernel allocates a bounds
 * table when the processor faults on an empty directory entry, frees or
 * clears tables when the memory they describe is unmapped, and describes
 * bound violations in the signal it sends.  The directory itself belongs
 * to the process's run time.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gup.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/printk.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <asm/asm.h>
#include <asm/cpufeature.h>
#include <asm/fpu/types.h>
#include <asm/fpu/xstate.h>
#include <asm/futex.h>
#include <asm/insn.h>
#include <asm/mmu_context.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/uaccess.h>

/* The BNDCSR component: configuration and status of the bound checks. */
struct mpx_bndcsr {
	u64 bndcfgu;
	u64 bndstatus;
} __attribute__((packed));
static_assert(sizeof(struct mpx_bndcsr) == 16);

/* The BNDREGS component: the upper bound is kept in ones' complement. */
struct mpx_bndreg {
	u64 lower_bound;
	u64 upper_bound;
} __attribute__((packed));
struct mpx_bndreg_state {
	struct mpx_bndreg bndreg[4];
} __attribute__((packed));
static_assert(sizeof(struct mpx_bndreg_state) == 64);

#define MPX_BNDCFG_ENABLE_FLAG	0x1UL
#define MPX_BNDCFG_ADDR_MASK	(~0xfffUL)
#define MPX_BNDSTA_ADDR_MASK	(~0x3UL)
#define MPX_BD_ENTRY_VALID_FLAG	0x1UL

/* Table geometry of the two process kinds. */
#define MPX_BD_SIZE_BYTES_64	(1UL << 31)
#define MPX_BD_SIZE_BYTES_32	(1UL << 22)
#define MPX_BD_NR_ENTRIES_64_SHIFT 28
#define MPX_BD_ENTRY_BYTES_64	8
#define MPX_BD_ENTRY_BYTES_32	4
#define MPX_BT_SIZE_BYTES_64	(1UL << 22)
#define MPX_BT_SIZE_BYTES_32	(1UL << 14)
#define MPX_BT_ENTRY_BYTES_64	32
#define MPX_BT_ENTRY_BYTES_32	16
#define MPX_BT_NR_ENTRIES_64	(1UL << 17)
#define MPX_BT_NR_ENTRIES_32	(1UL << 10)
#define MPX_BD_ENTRY_VIRT_SPACE_32 (1UL << 12)

KOVRA_BEGIN_DECLS

static bool is_64bit_mm(struct mm_struct *mm)
{
	return mm->context.ia32_compat != TIF_IA32;
}

static bool kernel_managing_mpx_tables(struct mm_struct *mm)
{
	return mm->bd_addr != MPX_INVALID_BOUNDS_DIR;
}

static bool is_mpx_vma(const struct vm_area_struct *vma)
{
	return vma->vm_flags & VM_MPX;
}

static unsigned long mpx_bd_size_bytes(struct mm_struct *mm)
{
	return is_64bit_mm(mm) ? MPX_BD_SIZE_BYTES_64 : MPX_BD_SIZE_BYTES_32;
}

static unsigned long mpx_bt_size_bytes(struct mm_struct *mm)
{
	return is_64bit_mm(mm) ? MPX_BT_SIZE_BYTES_64 : MPX_BT_SIZE_BYTES_32;
}

/* The virtual space one directory entry (one table) describes. */
static unsigned long mpx_bd_entry_virt_space(struct mm_struct *mm)
{
	if (!is_64bit_mm(mm))
		return MPX_BD_ENTRY_VIRT_SPACE_32;
	return (1UL << boot_cpu_data.x86_virt_bits) >> MPX_BD_NR_ENTRIES_64_SHIFT;
}

static unsigned long mpx_get_bd_entry_offset(struct mm_struct *mm, unsigned long addr)
{
	if (is_64bit_mm(mm)) {
		unsigned long mask = (1UL << boot_cpu_data.x86_virt_bits) - 1;

		return ((addr & mask) / mpx_bd_entry_virt_space(mm)) * MPX_BD_ENTRY_BYTES_64;
	}
	return (addr / MPX_BD_ENTRY_VIRT_SPACE_32) * MPX_BD_ENTRY_BYTES_32;
}

static unsigned long mpx_get_bt_entry_offset_bytes(struct mm_struct *mm, unsigned long addr)
{
	if (is_64bit_mm(mm))
		return ((addr >> 3) & (MPX_BT_NR_ENTRIES_64 - 1)) * MPX_BT_ENTRY_BYTES_64;
	return ((addr >> 2) & (MPX_BT_NR_ENTRIES_32 - 1)) * MPX_BT_ENTRY_BYTES_32;
}

static unsigned long mpx_bt_entry_size(struct mm_struct *mm)
{
	return is_64bit_mm(mm) ? MPX_BT_ENTRY_BYTES_64 : MPX_BT_ENTRY_BYTES_32;
}

static const struct mpx_bndcsr *mpx_bndcsr(void)
{
	return (const struct mpx_bndcsr *)get_xsave_field_ptr(XFEATURE_MASK_BNDCSR);
}

bool mpx_bounds_in_use(struct task_struct *tsk)
{
	return boot_cpu_has(X86_FEATURE_MPX) && tsk == current && mpx_bndcsr();
}

unsigned long mpx_bndstatus(struct task_struct *tsk)
{
	const struct mpx_bndcsr *bndcsr = tsk == current ? mpx_bndcsr() : nullptr;

	return bndcsr ? bndcsr->bndstatus : 0;
}

/* ------------------------------------------------- user-memory access */

/* Compare-and-exchange of a directory entry of the process's width; 0 or
 * -EFAULT, *actual receiving the old value. */
static int mpx_cmpxchg_bd_entry(struct mm_struct *mm, unsigned long *actual,
				unsigned long __user *bd_entry, unsigned long expected,
				unsigned long new_)
{
	u64 old = expected;
	int ret = 0;

	if (!is_64bit_mm(mm)) {
		u32 old32 = 0;

		ret = futex_atomic_cmpxchg_inatomic(&old32, (u32 __user *)bd_entry, (u32)expected,
						    (u32)new_);
		*actual = old32;
		return ret;
	}
	if (!access_ok(bd_entry, sizeof(u64)))
		return -EFAULT;
	user_access_begin();
	__asm__ __volatile__("1:	lock; cmpxchgq %4, %2\n"
			     "2:\n"
			     "	.pushsection .text.unlikely, \"ax\"\n"
			     "3:	movl %5, %0\n"
			     "	jmp 2b\n"
			     "	.popsection\n"
			     _ASM_EXTABLE(1b, 3b)
			     : "+r"(ret), "=a"(old), "+m"(*(u64 *)bd_entry)
			     : "1"(old), "r"((u64)new_), "i"(-EFAULT)
			     : "memory");
	user_access_end();
	*actual = old;
	return ret;
}

static int get_user_bd_entry(struct mm_struct *mm, unsigned long *val,
			     unsigned long __user *bd_entry)
{
	if (is_64bit_mm(mm)) {
		u64 v;
		int ret = get_user(v, bd_entry);

		*val = v;
		return ret;
	}
	u32 v;
	/* A 32-bit table's entries are 32 bits wide. */
	int ret = get_user(v, (u32 __user *)bd_entry);

	*val = v;
	return ret;
}

/* Faults the page at addr in while mmap_sem is held: 0 or an error. */
static int mpx_resolve_fault(unsigned long __user *addr, int write)
{
	long gup_ret = get_user_pages((unsigned long)addr, 1, write ? GUP_WRITE : 0, nullptr,
				      nullptr);

	if (!gup_ret)
		return -EFAULT;
	return gup_ret < 0 ? (int)gup_ret : 0;
}

/* ------------------------------------------------------ management */

/* The directory the hardware uses now, or the invalid value. */
static void __user *mpx_get_bounds_dir(void)
{
	const struct mpx_bndcsr *bndcsr;

	if (!boot_cpu_has(X86_FEATURE_MPX))
		return MPX_INVALID_BOUNDS_DIR;
	bndcsr = mpx_bndcsr();
	if (!bndcsr || !(bndcsr->bndcfgu & MPX_BNDCFG_ENABLE_FLAG))
		return MPX_INVALID_BOUNDS_DIR;
	return (void __user *)(bndcsr->bndcfgu & MPX_BNDCFG_ADDR_MASK);
}

int mpx_enable_management(void)
{
	void __user *bd_base = mpx_get_bounds_dir();
	struct mm_struct *mm = current->mm;

	/* Read outside mmap_sem: reading the register state may fault. */
	down_write(&mm->mmap_sem);
	mm->bd_addr = bd_base;
	up_write(&mm->mmap_sem);
	return bd_base == MPX_INVALID_BOUNDS_DIR ? -ENXIO : 0;
}

int mpx_disable_management(void)
{
	struct mm_struct *mm = current->mm;

	if (!boot_cpu_has(X86_FEATURE_MPX))
		return -ENXIO;
	down_write(&mm->mmap_sem);
	mm->bd_addr = MPX_INVALID_BOUNDS_DIR;
	up_write(&mm->mmap_sem);
	return 0;
}

/* A new anonymous bounds table. */
static unsigned long mpx_mmap(unsigned long len)
{
	struct mm_struct *mm = current->mm;
	unsigned long addr, populate;

	if (len != mpx_bt_size_bytes(mm))
		return (unsigned long)-EINVAL;
	down_write(&mm->mmap_sem);
	addr = do_mmap(nullptr, 0, len, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, VM_MPX,
		       0, &populate);
	up_write(&mm->mmap_sem);
	if (populate)
		mm_populate(addr, populate);
	return addr;
}

static int allocate_bt(struct mm_struct *mm, unsigned long __user *bd_entry)
{
	unsigned long expected_old_val = 0, actual_old_val = 0;
	unsigned long bt_addr;
	int ret;

	bt_addr = mpx_mmap(mpx_bt_size_bytes(mm));
	if (IS_ERR_VALUE(bt_addr))
		return (int)(long)bt_addr;

	ret = mpx_cmpxchg_bd_entry(mm, &actual_old_val, bd_entry, expected_old_val,
				   bt_addr | MPX_BD_ENTRY_VALID_FLAG);
	if (ret)
		goto out_unmap;
	if (actual_old_val == expected_old_val)
		return 0;
	/* Another thread installed a table first: its table serves. */
	if (actual_old_val & MPX_BD_ENTRY_VALID_FLAG)
		ret = 0;
	else
		ret = -EINVAL;	/* a corrupt entry */
out_unmap:
	vm_munmap(bt_addr, mpx_bt_size_bytes(mm));
	return ret;
}

static int do_mpx_bt_fault(void)
{
	struct mm_struct *mm = current->mm;
	const struct mpx_bndcsr *bndcsr = mpx_bndcsr();
	unsigned long bd_entry, bd_base;

	if (!bndcsr)
		return -EINVAL;
	bd_entry = bndcsr->bndstatus & MPX_BNDSTA_ADDR_MASK;
	bd_base = bndcsr->bndcfgu & MPX_BNDCFG_ADDR_MASK;
	if (bd_entry < bd_base || bd_entry >= bd_base + mpx_bd_size_bytes(mm))
		return -EINVAL;
	return allocate_bt(mm, (unsigned long __user *)bd_entry);
}

int mpx_handle_bd_fault(void)
{
	if (!kernel_managing_mpx_tables(current->mm))
		return -EINVAL;
	/* Whatever went wrong was the process's doing. */
	if (do_mpx_bt_fault())
		force_sig(SIGSEGV, current);
	return 0;
}

/* ---------------------------------------------------- bound violations */

/* The register that a ModRM or SIB field names, with its REX extension;
 * -1 for a number no 32-bit instruction can name. */
static long mpx_reg_value(struct insn *insn, struct pt_regs *regs, unsigned int regno)
{
	static const unsigned short offsets[16] = {
		offsetof(struct pt_regs, ax), offsetof(struct pt_regs, cx),
		offsetof(struct pt_regs, dx), offsetof(struct pt_regs, bx),
		offsetof(struct pt_regs, sp), offsetof(struct pt_regs, bp),
		offsetof(struct pt_regs, si), offsetof(struct pt_regs, di),
		offsetof(struct pt_regs, r8), offsetof(struct pt_regs, r9),
		offsetof(struct pt_regs, r10), offsetof(struct pt_regs, r11),
		offsetof(struct pt_regs, r12), offsetof(struct pt_regs, r13),
		offsetof(struct pt_regs, r14), offsetof(struct pt_regs, r15),
	};

	if (!insn->x86_64 && regno >= 8) {
		pr_warn_once("decoded an instruction with an invalid register");
		return -1;
	}
	return *(const long *)((const char *)regs + offsets[regno & 15]);
}

static void __user *mpx_get_addr_ref(struct insn *insn, struct pt_regs *regs)
{
	unsigned int rex = insn->rex_prefix.nbytes ? insn->rex_prefix.bytes[0] : 0;
	unsigned int modrm = (unsigned int)insn->modrm.value;
	long addr, base, index;

	if (X86_MODRM_MOD(modrm) == 3) {
		addr = mpx_reg_value(insn, regs, X86_MODRM_RM(modrm) + (X86_REX_B(rex) ? 8 : 0));
		if (addr == -1)
			return (void __user *)-1L;
	} else if (insn->sib.nbytes) {
		unsigned int sib = (unsigned int)insn->sib.value;

		base = mpx_reg_value(insn, regs, X86_SIB_BASE(sib) + (X86_REX_B(rex) ? 8 : 0));
		index = mpx_reg_value(insn, regs, X86_SIB_INDEX(sib) + (X86_REX_X(rex) ? 8 : 0));
		if (base == -1 || index == -1)
			return (void __user *)-1L;
		addr = base + index * (1L << X86_SIB_SCALE(sib));
	} else {
		addr = mpx_reg_value(insn, regs, X86_MODRM_RM(modrm) + (X86_REX_B(rex) ? 8 : 0));
		if (addr == -1)
			return (void __user *)-1L;
	}
	addr += insn->displacement.value;
	return (void __user *)addr;
}

struct siginfo *mpx_generate_siginfo(struct pt_regs *regs)
{
	const struct mpx_bndreg_state *bndregs;
	const struct mpx_bndreg *bndreg;
	struct siginfo *info = nullptr;
	u8 buf[MAX_INSN_SIZE];
	unsigned int bndregno;
	struct insn insn;
	int nr_copied;
	int err;

	nr_copied = MAX_INSN_SIZE -
		    (int)copy_from_user(buf, (const void __user *)regs->ip, MAX_INSN_SIZE);
	if (nr_copied <= 0) {
		err = -EFAULT;
		goto err_out;
	}
	insn_init(&insn, buf, nr_copied, !test_tsk_thread_flag(current, TIF_IA32));
	insn_get_length(&insn);
	if (insn.length > nr_copied) {
		err = -EFAULT;
		goto err_out;
	}
	/* Only the bound-check instructions raise a bound violation. */
	if (insn.opcode.bytes[0] != 0x0f ||
	    (insn.opcode.bytes[1] != 0x1a && insn.opcode.bytes[1] != 0x1b)) {
		err = -EINVAL;
		goto err_out;
	}
	bndregno = X86_MODRM_REG((unsigned int)insn.modrm.value);
	if (bndregno > 3) {
		err = -EINVAL;
		goto err_out;
	}
	bndregs = (const struct mpx_bndreg_state *)get_xsave_field_ptr(XFEATURE_MASK_BNDREGS);
	if (!bndregs) {
		err = -EINVAL;
		goto err_out;
	}
	info = (struct siginfo *)kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info) {
		err = -ENOMEM;
		goto err_out;
	}
	bndreg = &bndregs->bndreg[bndregno];
	info->si_signo = SIGSEGV;
	info->si_errno = 0;
	info->si_code = SEGV_BNDERR;
	info->_sifields._sigfault._addr_bnd._lower = (void *)bndreg->lower_bound;
	info->_sifields._sigfault._addr_bnd._upper = (void *)~bndreg->upper_bound;
	info->_sifields._sigfault._addr_lsb = 0;
	/* siginfo holds the user address in a plain pointer. */
	info->_sifields._sigfault._addr = (__force void *)mpx_get_addr_ref(&insn, regs);
	if (info->_sifields._sigfault._addr == (void *)-1L) {
		err = -EINVAL;
		goto err_out;
	}
	return info;
err_out:
	kfree(info);
	return (struct siginfo *)ERR_PTR(err);
}

/* ------------------------------------------------------- unmapping */

/* The table address of a directory entry: 0 with -ENOENT for an empty
 * entry, -EINVAL for a corrupt one.  Faults are resolved here, since
 * mmap_sem is held. */
static int get_bt_addr(struct mm_struct *mm, unsigned long __user *bd_entry,
		       unsigned long *bt_addr_result)
{
	unsigned long bd_entry_val, bt_addr;
	int ret;

	for (;;) {
		pagefault_disable();
		ret = get_user_bd_entry(mm, &bd_entry_val, bd_entry);
		pagefault_enable();
		if (!ret)
			break;
		if (ret == -EFAULT)
			ret = mpx_resolve_fault(bd_entry, 0);
		if (ret)
			return ret;
	}
	bt_addr = bd_entry_val & ~MPX_BD_ENTRY_VALID_FLAG;
	bt_addr &= is_64bit_mm(mm) ? ~7UL : ~3UL;
	if (!(bd_entry_val & MPX_BD_ENTRY_VALID_FLAG)) {
		if (bt_addr)
			return -EINVAL;
		return -ENOENT;
	}
	*bt_addr_result = bt_addr;
	return 0;
}

/* Clears the directory entry and unmaps the whole table. */
static int unmap_entire_bt(struct mm_struct *mm, unsigned long __user *bd_entry,
			   unsigned long bt_addr)
{
	unsigned long expected_old_val = bt_addr | MPX_BD_ENTRY_VALID_FLAG;
	unsigned long actual_old_val = 0;
	int ret;

	for (;;) {
		pagefault_disable();
		ret = mpx_cmpxchg_bd_entry(mm, &actual_old_val, bd_entry, expected_old_val, 0);
		pagefault_enable();
		if (!ret)
			break;
		if (ret == -EFAULT)
			ret = mpx_resolve_fault(bd_entry, 1);
		if (ret)
			return ret;
	}
	if (actual_old_val != expected_old_val) {
		/* Another thread cleared it first. */
		if (!actual_old_val)
			return 0;
		return -EINVAL;
	}
	return do_munmap(mm, bt_addr, mpx_bt_size_bytes(mm));
}

/* Discards the table entries that describe [start_mapping, end_mapping). */
static int zap_bt_entries_mapping(struct mm_struct *mm, unsigned long bt_addr,
				  unsigned long start_mapping, unsigned long end_mapping)
{
	unsigned long start = bt_addr + mpx_get_bt_entry_offset_bytes(mm, start_mapping);
	unsigned long end = bt_addr + mpx_get_bt_entry_offset_bytes(mm, end_mapping - 1) +
			    mpx_bt_entry_size(mm);
	struct vm_area_struct *vma = find_vma(mm, start);
	unsigned long addr = start;

	if (!vma || vma->vm_start > start)
		return -EINVAL;
	while (vma && vma->vm_start < end) {
		/* Anything but a table here was put there by user space. */
		if (!is_mpx_vma(vma))
			return -EINVAL;
		zap_page_range(vma, addr, min(vma->vm_end, end) - addr, nullptr);
		vma = vma->vm_next;
		if (vma)
			addr = vma->vm_start;
	}
	return 0;
}

/* [start, end) lies in the space of one directory entry. */
static int try_unmap_single_bt(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	unsigned long bta_start = start & ~(mpx_bd_entry_virt_space(mm) - 1);
	unsigned long bta_end = bta_start + mpx_bd_entry_virt_space(mm);
	struct vm_area_struct *next, *prev;
	unsigned long __user *bde_vaddr;
	unsigned long bt_addr = 0;
	int ret;

	next = find_vma_prev(mm, start, &prev);
	while (next && is_mpx_vma(next))
		next = next->vm_next;
	while (prev && is_mpx_vma(prev))
		prev = prev->vm_prev;
	/* Nothing else in the space of this table: the whole table goes. */
	if ((!prev || prev->vm_end <= bta_start) && (!next || next->vm_start >= bta_end)) {
		start = bta_start;
		end = bta_end;
	}

	bde_vaddr = (unsigned long __user *)((unsigned long)mm->bd_addr +
					      mpx_get_bd_entry_offset(mm, start));
	ret = get_bt_addr(mm, bde_vaddr, &bt_addr);
	if (ret == -ENOENT)
		return 0;
	if (ret)
		return ret;
	if (start == bta_start && end == bta_end)
		return unmap_entire_bt(mm, bde_vaddr, bt_addr);
	return zap_bt_entries_mapping(mm, bt_addr, start, end);
}

static int mpx_unmap_tables(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	unsigned long space = mpx_bd_entry_virt_space(mm);

	for (unsigned long s = start; s < end;) {
		unsigned long next = (s + space) & ~(space - 1);
		int ret = try_unmap_single_bt(mm, s, min(end, next));

		if (ret)
			return ret;
		s = next;
	}
	return 0;
}

void mpx_notify_unmap(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long start,
		      unsigned long end)
{
	if (!kernel_managing_mpx_tables(current->mm))
		return;
	/* Tables have no tables: this also ends the recursion through the
	 * unmapping of a table below. */
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		if (is_mpx_vma(vma))
			return;
	if (mpx_unmap_tables(mm, start, end))
		force_sig(SIGSEGV, current);
}

KOVRA_END_DECLS
