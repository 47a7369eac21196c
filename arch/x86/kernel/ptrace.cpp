/* What a tracer sees of a stopped task's user registers on this machine:
 * the 64-bit and 32-bit user areas register by register, the register
 * sets with their core-note types, the architecture's ptrace requests,
 * the debug registers emulated through breakpoint events, and the
 * SIGTRAP records of stepping and breakpoints. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/hw_breakpoint.h>
#include <kovra/perf_event.h>
#include <kovra/printk.h>
#include <kovra/ptrace.h>
#include <kovra/regset.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/ptrace.h>
#include <asm/compat.h>
#include <asm/desc.h>
#include <asm/hw_breakpoint.h>
#include <asm/irq_vectors.h>
#include <asm/paravirt.h>
#include <asm/paravirt_types.h>
#include <asm/prctl.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/syscall.h>
#include <asm/tls.h>
#include <asm/traps.h>
#include <asm/user.h>
#include <asm/fpu/regset.h>
#include <asm/fpu/types.h>
#include <asm/fpu/xstate.h>
#include <kovra/elf.h>


/* The flags a tracer may change: CF, PF, AF, ZF, SF, TF, DF, OF, NT, RF
 * and AC. */
#define FLAG_MASK	0x54dd5UL
/* The reserved bits of DR7 that never reach a breakpoint. */
#define DR_CONTROL_RESERVED	0x0000fc00UL
#define DR_TRAP0	0x1UL

/* The 32-bit user area: the register block, then DR0-DR7 of 4 bytes. */
#define USER32_REGS_SIZE	68
#define USER32_DEBUGREG		252
#define USER32_SIZE		284

static_assert(PTRACE_USER_REGS_SIZE == sizeof(struct user_regs_struct));
static_assert(PTRACE_USER_DEBUGREG == offsetof(struct user, u_debugreg));
static_assert(PTRACE_USER_SIZE == sizeof(struct user));
static_assert(FLAG_MASK == 0x54dd5UL);

#define UREG(field) offsetof(struct user_regs_struct, field)

/* Byte offsets of the 32-bit register block. */
enum {
	U32_EBX = 0, U32_ECX = 4, U32_EDX = 8, U32_ESI = 12, U32_EDI = 16, U32_EBP = 20,
	U32_EAX = 24, U32_DS = 28, U32_ES = 32, U32_FS = 36, U32_GS = 40, U32_ORIG_EAX = 44,
	U32_EIP = 48, U32_CS = 52, U32_EFLAGS = 56, U32_ESP = 60, U32_SS = 64,
};

enum x86_regset { REGSET_GENERAL, REGSET_FP, REGSET_XFP, REGSET_IOPERM64 = REGSET_XFP,
		  REGSET_XSTATE, REGSET_TLS, REGSET_IOPERM32 };

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ single registers */

static unsigned long *pt_regs_access(struct pt_regs *regs, unsigned long offset)
{
	return (unsigned long *)((char *)regs + offset);
}

/* Selectors a user program may hold: null, or with privilege level 3. */
static bool invalid_selector(u16 value)
{
	return value != 0 && (value & 3) != 3;
}

static u16 get_segment_reg(struct task_struct *task, unsigned long offset)
{
	struct thread_struct *t = task_thread(task);
	bool live = task == current;

	switch (offset) {
	case UREG(fs):
		return live ? savesegment_fs() : t->fsindex;
	case UREG(gs):
		return live ? savesegment_gs() : t->gsindex;
	case UREG(ds):
		return live ? savesegment_ds() : t->ds;
	case UREG(es):
		return live ? savesegment_es() : t->es;
	default:	/* cs, ss */
		return (u16)*pt_regs_access(task_pt_regs(task), offset);
	}
}

static int set_segment_reg(struct task_struct *task, unsigned long offset, u16 value)
{
	struct thread_struct *t = task_thread(task);
	bool live = task == current;

	if (invalid_selector(value))
		return -EIO;

	switch (offset) {
	case UREG(fs):
		t->fsindex = value;
		if (live)
			loadsegment_fs(value);
		break;
	case UREG(gs):
		t->gsindex = value;
		if (live)
			load_gs_index(value);
		break;
	case UREG(ds):
		t->ds = value;
		if (live)
			loadsegment_ds(value);
		break;
	case UREG(es):
		t->es = value;
		if (live)
			loadsegment_es(value);
		break;
	case UREG(cs):
		if (unlikely(value == 0))
			return -EIO;
		task_pt_regs(task)->cs = value;
		break;
	case UREG(ss):
		if (unlikely(value == 0))
			return -EIO;
		task_pt_regs(task)->ss = value;
		break;
	}
	return 0;
}

/* TF set by the tracer for stepping is its own business: hidden from
 * reads, kept across writes that leave it out. */
static unsigned long get_flags(struct task_struct *task)
{
	unsigned long retval = task_pt_regs(task)->flags;

	if (test_tsk_thread_flag(task, TIF_FORCED_TF))
		retval &= ~X86_EFLAGS_TF;
	return retval;
}

static int set_flags(struct task_struct *task, unsigned long value)
{
	struct pt_regs *regs = task_pt_regs(task);

	if (value & X86_EFLAGS_TF)
		clear_tsk_thread_flag(task, TIF_FORCED_TF);
	else if (test_tsk_thread_flag(task, TIF_FORCED_TF))
		value |= X86_EFLAGS_TF;

	regs->flags = (regs->flags & ~FLAG_MASK) | (value & FLAG_MASK);
	return 0;
}

unsigned long getreg(struct task_struct *task, unsigned long offset)
{
	switch (offset) {
	case UREG(cs):
	case UREG(ds):
	case UREG(es):
	case UREG(fs):
	case UREG(gs):
	case UREG(ss):
		return get_segment_reg(task, offset);
	case UREG(flags):
		return get_flags(task);
	case UREG(fs_base):
		return task_thread(task)->fsbase;
	case UREG(gs_base):
		return task_thread(task)->gsbase;
	}
	return *pt_regs_access(task_pt_regs(task), offset);
}

int putreg(struct task_struct *child, unsigned long offset, unsigned long value)
{
	struct thread_struct *t = task_thread(child);

	switch (offset) {
	case UREG(cs):
	case UREG(ds):
	case UREG(es):
	case UREG(fs):
	case UREG(gs):
	case UREG(ss):
		return set_segment_reg(child, offset, (u16)value);
	case UREG(flags):
		return set_flags(child, value);
	case UREG(fs_base):
		if (value >= TASK_SIZE_MAX)
			return -EIO;
		/* Rewriting the same base must not clear the selector. */
		if (t->fsbase != value)
			return (int)do_arch_prctl(child, ARCH_SET_FS, value);
		return 0;
	case UREG(gs_base):
		if (value >= TASK_SIZE_MAX)
			return -EIO;
		if (t->gsbase != value)
			return (int)do_arch_prctl(child, ARCH_SET_GS, value);
		return 0;
	}
	if (offset < sizeof(struct user_regs_struct))
		*pt_regs_access(task_pt_regs(child), offset) = value;
	return 0;
}

/* The 64-bit field a 32-bit user-area slot stands for. */
static long user32_to_user64(unsigned int regno)
{
	switch (regno) {
	case U32_EBX: return UREG(bx);
	case U32_ECX: return UREG(cx);
	case U32_EDX: return UREG(dx);
	case U32_ESI: return UREG(si);
	case U32_EDI: return UREG(di);
	case U32_EBP: return UREG(bp);
	case U32_EAX: return UREG(ax);
	case U32_DS: return UREG(ds);
	case U32_ES: return UREG(es);
	case U32_FS: return UREG(fs);
	case U32_GS: return UREG(gs);
	case U32_ORIG_EAX: return UREG(orig_ax);
	case U32_EIP: return UREG(ip);
	case U32_CS: return UREG(cs);
	case U32_EFLAGS: return UREG(flags);
	case U32_ESP: return UREG(sp);
	case U32_SS: return UREG(ss);
	}
	return -1;
}

int putreg32(struct task_struct *child, unsigned int regno, u32 value)
{
	long off = user32_to_user64(regno);

	if (regno == U32_ORIG_EAX) {
		task_pt_regs(child)->orig_ax = value;
		/* A 32-bit tracer's call number: the result word is to be
		 * read sign-extended when the call is restarted. */
		if ((s32)value >= 0)
			task_thread(child)->status |= TS_REGS_POKED_I386;
		return 0;
	}
	if (off >= 0)
		return putreg(child, (unsigned long)off, value);
	if (regno >= USER32_DEBUGREG && regno < USER32_SIZE && !(regno & 3))
		return ptrace_set_debugreg(child, (int)(regno - USER32_DEBUGREG) / 4, value);
	if (regno < USER32_SIZE && !(regno & 3))
		return 0;
	return -EIO;
}

int getreg32(struct task_struct *child, unsigned int regno, u32 *val)
{
	long off = user32_to_user64(regno);

	if (off >= 0) {
		*val = (u32)getreg(child, (unsigned long)off);
		return 0;
	}
	if (regno >= USER32_DEBUGREG && regno < USER32_SIZE && !(regno & 3)) {
		*val = (u32)ptrace_get_debugreg(child, (int)(regno - USER32_DEBUGREG) / 4);
		return 0;
	}
	if (regno < USER32_SIZE && !(regno & 3)) {
		*val = 0;
		return 0;
	}
	return -EIO;
}

/* ---------------------------------------------- general register sets */

static int genregs_get(struct task_struct *target, const struct user_regset *regset,
		       unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf)
{
	if (kbuf) {
		unsigned long *k = (unsigned long *)kbuf;

		for (; count >= sizeof(*k); count -= sizeof(*k), pos += sizeof(*k))
			*k++ = getreg(target, pos);
	} else {
		unsigned long __user *u = (unsigned long __user *)ubuf;

		for (; count >= sizeof(*u); count -= sizeof(*u), pos += sizeof(*u)) {
			if (put_user(getreg(target, pos), u++))
				return -EFAULT;
		}
	}
	return 0;
}

static int genregs_set(struct task_struct *target, const struct user_regset *regset,
		       unsigned int pos, unsigned int count, const void *kbuf,
		       const void __user *ubuf)
{
	int ret = 0;

	if (kbuf) {
		const unsigned long *k = (const unsigned long *)kbuf;

		for (; count >= sizeof(*k) && !ret; count -= sizeof(*k), pos += sizeof(*k))
			ret = putreg(target, pos, *k++);
	} else {
		const unsigned long __user *u = (const unsigned long __user *)ubuf;

		for (; count >= sizeof(*u) && !ret; count -= sizeof(*u), pos += sizeof(*u)) {
			u64 word;

			if (get_user(word, u++))
				return -EFAULT;
			ret = putreg(target, pos, word);
		}
	}
	return ret;
}

static int genregs32_get(struct task_struct *target, const struct user_regset *regset,
			 unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf)
{
	u32 val;

	if (kbuf) {
		u32 *k = (u32 *)kbuf;

		for (; count >= sizeof(*k); count -= sizeof(*k), pos += sizeof(*k)) {
			getreg32(target, pos, &val);
			*k++ = val;
		}
	} else {
		u32 __user *u = (u32 __user *)ubuf;

		for (; count >= sizeof(*u); count -= sizeof(*u), pos += sizeof(*u)) {
			getreg32(target, pos, &val);
			if (put_user(val, u++))
				return -EFAULT;
		}
	}
	return 0;
}

static int genregs32_set(struct task_struct *target, const struct user_regset *regset,
			 unsigned int pos, unsigned int count, const void *kbuf,
			 const void __user *ubuf)
{
	int ret = 0;

	if (kbuf) {
		const u32 *k = (const u32 *)kbuf;

		for (; count >= sizeof(*k) && !ret; count -= sizeof(*k), pos += sizeof(*k))
			ret = putreg32(target, pos, *k++);
	} else {
		const u32 __user *u = (const u32 __user *)ubuf;

		for (; count >= sizeof(*u) && !ret; count -= sizeof(*u), pos += sizeof(*u)) {
			u32 word;

			if (get_user(word, u++))
				return -EFAULT;
			ret = putreg32(target, pos, word);
		}
	}
	return ret;
}

/* ------------------------------------------------ I/O permission set */

int ioperm_active(struct task_struct *target, const struct user_regset *regset)
{
	return (int)(task_thread(target)->io_bitmap_max / regset->size);
}

int ioperm_get(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
	       unsigned int count, void *kbuf, void __user *ubuf)
{
	struct thread_struct *t = task_thread(target);

	if (!t->io_bitmap_ptr)
		return -ENXIO;
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, t->io_bitmap_ptr, 0,
				   IO_BITMAP_BYTES);
}

/* ------------------------------------------------- debug registers */

/* A breakpoint of a tracer's slot was hit: mark its slot in the
 * virtual DR6. */
static void ptrace_triggered(struct perf_event *bp, struct perf_sample_data *data,
			     struct pt_regs *regs)
{
	struct thread_struct *t = current_thread();
	int i;

	for (i = 0; i < HBP_NUM; i++) {
		if (t->ptrace_bps[i] == bp)
			break;
	}
	if (i < HBP_NUM)
		t->debugreg6 |= DR_TRAP0 << i;
}

/* The DR7 the slots' enabled events encode. */
static unsigned long ptrace_get_dr7(struct perf_event *bp[])
{
	unsigned long dr7 = 0;

	for (int i = 0; i < HBP_NUM; i++) {
		if (bp[i] && !bp[i]->attr.disabled) {
			struct arch_hw_breakpoint *info = counter_arch_bp(bp[i]);

			dr7 |= encode_dr7(i, info->len, info->type);
		}
	}
	return dr7;
}

static int ptrace_fill_bp_fields(struct perf_event_attr *attr, int len, int type, bool disabled)
{
	int err, bp_len, bp_type;

	err = arch_bp_generic_fields(len, type, &bp_len, &bp_type);
	if (!err) {
		attr->bp_len = (u64)bp_len;
		attr->bp_type = (u32)bp_type;
		attr->disabled = disabled;
	}
	return err;
}

static struct perf_event *ptrace_register_breakpoint(struct task_struct *tsk, int len,
						     int type, unsigned long addr, bool disabled)
{
	struct perf_event_attr attr;
	int err;

	memset(&attr, 0, sizeof(attr));
	attr.bp_addr = addr;
	attr.sample_period = 1;
	attr.pinned = 1;
	attr.exclude_kernel = 1;
	err = ptrace_fill_bp_fields(&attr, len, type, disabled);
	if (err)
		return (struct perf_event *)ERR_PTR(err);
	return register_user_hw_breakpoint(&attr, ptrace_triggered, nullptr, tsk);
}

static int ptrace_modify_breakpoint(struct perf_event *bp, int len, int type, bool disabled)
{
	struct perf_event_attr attr = bp->attr;
	int err;

	err = ptrace_fill_bp_fields(&attr, len, type, disabled);
	if (err)
		return err;
	return modify_user_hw_breakpoint(bp, &attr);
}

/* Changes the slots as a DR7 write asks; on an error the slots are put
 * back as the previous DR7 had them. */
static int ptrace_write_dr7(struct task_struct *tsk, unsigned long data)
{
	struct thread_struct *t = task_thread(tsk);
	unsigned long old_dr7;
	bool second_pass = false;
	int orig_ret = 0, rc = 0;

	data &= ~DR_CONTROL_RESERVED;
	old_dr7 = ptrace_get_dr7(t->ptrace_bps);
restore:
	rc = 0;
	for (int i = 0; i < HBP_NUM; i++) {
		unsigned int len, type;
		bool enabled = decode_dr7(data, i, &len, &type);
		struct perf_event *bp = t->ptrace_bps[i];

		if (!bp) {
			if (!enabled)
				continue;
			bp = ptrace_register_breakpoint(tsk, (int)len, (int)type, 0, false);
			if (IS_ERR(bp)) {
				rc = (int)PTR_ERR(bp);
				break;
			}
			t->ptrace_bps[i] = bp;
			continue;
		}
		rc = ptrace_modify_breakpoint(bp, (int)len, (int)type, !enabled);
		if (rc)
			break;
	}

	if (rc && !second_pass) {
		orig_ret = rc;
		data = old_dr7;
		second_pass = true;
		goto restore;
	}
	if (rc)
		pr_warn("ptrace: could not restore the debug registers of %d\n", task_pid_nr(tsk));
	return orig_ret < 0 ? orig_ret : rc;
}

static int ptrace_set_breakpoint_addr(struct task_struct *tsk, int nr, unsigned long addr)
{
	struct thread_struct *t = task_thread(tsk);
	struct perf_event *bp = t->ptrace_bps[nr];
	int err = 0;

	if (!bp) {
		/* A disabled write watch until DR7 says otherwise. */
		bp = ptrace_register_breakpoint(tsk, X86_BREAKPOINT_LEN_1, X86_BREAKPOINT_WRITE,
						addr, true);
		if (IS_ERR(bp))
			err = (int)PTR_ERR(bp);
		else
			t->ptrace_bps[nr] = bp;
	} else {
		struct perf_event_attr attr = bp->attr;

		attr.bp_addr = addr;
		err = modify_user_hw_breakpoint(bp, &attr);
	}
	return err;
}

unsigned long ptrace_get_debugreg(struct task_struct *tsk, int n)
{
	struct thread_struct *t = task_thread(tsk);

	if (n >= 0 && n < HBP_NUM) {
		struct perf_event *bp = t->ptrace_bps[n];

		return bp ? counter_arch_bp(bp)->address : 0;
	}
	if (n == 6)
		return t->debugreg6;
	if (n == 7)
		return t->ptrace_dr7;
	return 0;
}

int ptrace_set_debugreg(struct task_struct *tsk, int n, unsigned long val)
{
	struct thread_struct *t = task_thread(tsk);
	int rc = -EIO;

	if (n >= 0 && n < HBP_NUM) {
		rc = ptrace_set_breakpoint_addr(tsk, n, val);
	} else if (n == 6) {
		t->debugreg6 = val;
		rc = 0;
	} else if (n == 7) {
		rc = ptrace_write_dr7(tsk, val);
		if (!rc)
			t->ptrace_dr7 = val;
	}
	return rc;
}

/* --------------------------------------------------- the two views */

static struct user_regset x86_64_regsets[] = {
	{ .get = genregs_get, .set = genregs_set, .n = sizeof(struct user_regs_struct) / 8,
	  .size = 8, .align = 8, .core_note_type = NT_PRSTATUS },
	{ .get = xfpregs_get, .set = xfpregs_set, .active = regset_xregset_fpregs_active,
	  .n = sizeof(struct fxregs_state) / 8, .size = 8, .align = 8,
	  .core_note_type = NT_PRFPREG },
	{ .get = ioperm_get, .active = ioperm_active, .n = IO_BITMAP_LONGS, .size = 8, .align = 8,
	  .core_note_type = NT_386_IOPERM },
	/* n is the XSAVE area's size, known at boot. */
	{ .get = xstateregs_get, .set = xstateregs_set, .active = regset_fpregs_active,
	  .size = 8, .align = 8, .core_note_type = NT_X86_XSTATE },
};

static const struct user_regset_view user_x86_64_view = {
	.name = "x86_64", .regsets = x86_64_regsets, .n = ARRAY_SIZE(x86_64_regsets),
	.e_machine = EM_X86_64,
};

static struct user_regset x86_32_regsets[] = {
	{ .get = genregs32_get, .set = genregs32_set, .n = USER32_REGS_SIZE / 4, .size = 4,
	  .align = 4, .core_note_type = NT_PRSTATUS },
	{ .get = fpregs_get, .set = fpregs_set, .active = regset_fpregs_active,
	  .n = sizeof(struct user_i387_ia32_struct) / 4, .size = 4, .align = 4,
	  .core_note_type = NT_PRFPREG },
	{ .get = xfpregs_get, .set = xfpregs_set, .active = regset_xregset_fpregs_active,
	  .n = sizeof(struct fxregs_state) / 4, .size = 4, .align = 4,
	  .core_note_type = NT_PRXFPREG },
	{ .get = xstateregs_get, .set = xstateregs_set, .active = regset_fpregs_active,
	  .size = 8, .align = 8, .core_note_type = NT_X86_XSTATE },
	{ .get = regset_tls_get, .set = regset_tls_set, .active = regset_tls_active,
	  .n = GDT_ENTRY_TLS_ENTRIES, .size = sizeof(struct user_desc),
	  .align = sizeof(struct user_desc), .bias = GDT_ENTRY_TLS_MIN,
	  .core_note_type = NT_386_TLS },
	{ .get = ioperm_get, .active = ioperm_active, .n = IO_BITMAP_BYTES / 4, .size = 4,
	  .align = 4, .core_note_type = NT_386_IOPERM },
};

static const struct user_regset_view user_x86_32_view = {
	.name = "i386", .regsets = x86_32_regsets, .n = ARRAY_SIZE(x86_32_regsets),
	.e_machine = EM_386,
};

static_assert(ARRAY_SIZE(x86_64_regsets) == 4 && ARRAY_SIZE(x86_32_regsets) == 6);
static_assert(IO_BITMAP_LONGS == 1024 && IO_BITMAP_BYTES / 4 == 2048);

void update_regset_xstate_info(unsigned int size, u64 xstate_mask)
{
	x86_64_regsets[REGSET_XSTATE].n = size / sizeof(u64);
	x86_32_regsets[REGSET_XSTATE].n = size / sizeof(u64);
	xstate_fx_sw_bytes[0] = xstate_mask;
}

bool user_64bit_mode(const struct pt_regs *regs)
{
	return regs->cs == __USER_CS || regs->cs == pv_info.extra_user_64bit_cs;
}

const struct user_regset_view *task_user_regset_view(struct task_struct *task)
{
	if (user_64bit_mode(task_pt_regs(task)))
		return &user_x86_64_view;
	return &user_x86_32_view;
}

/* ----------------------------------------------------- the requests */

static bool debugreg_offset(unsigned long addr)
{
	return addr >= offsetof(struct user, u_debugreg[0]) &&
	       addr <= offsetof(struct user, u_debugreg[7]);
}

/* A word of the 64-bit user area at a checked offset: a register, a
 * debug register, or a word that reads 0 and takes no writes. */
static unsigned long user_area_peek(struct task_struct *child, unsigned long addr)
{
	if (addr < sizeof(struct user_regs_struct))
		return getreg(child, addr);
	if (debugreg_offset(addr))
		return ptrace_get_debugreg(child,
					   (int)((addr - offsetof(struct user, u_debugreg)) / 8));
	return 0;
}

static int user_area_poke(struct task_struct *child, unsigned long addr, unsigned long value)
{
	if (addr < sizeof(struct user_regs_struct))
		return putreg(child, addr, value);
	if (debugreg_offset(addr))
		return ptrace_set_debugreg(child,
					   (int)((addr - offsetof(struct user, u_debugreg)) / 8),
					   value);
	return -EIO;
}

/* The register blocks of the 64-bit and x32 requests, in the view of the
 * tracer's own mode. */
static long regs_block_request(struct task_struct *child, long request, void __user *datap)
{
	const struct user_regset_view *view = task_user_regset_view(current);

	switch (request) {
	case PTRACE_GETREGS:
		return copy_regset_to_user(child, view, REGSET_GENERAL, 0,
					   sizeof(struct user_regs_struct), datap);
	case PTRACE_SETREGS:
		return copy_regset_from_user(child, view, REGSET_GENERAL, 0,
					     sizeof(struct user_regs_struct), datap);
	case PTRACE_GETFPREGS:
		return copy_regset_to_user(child, view, REGSET_FP, 0, sizeof(struct fxregs_state),
					   datap);
	default:	/* PTRACE_SETFPREGS */
		return copy_regset_from_user(child, view, REGSET_FP, 0,
					     sizeof(struct fxregs_state), datap);
	}
}

long arch_ptrace(struct task_struct *child, long request, unsigned long addr,
		 unsigned long data)
{
	void __user *datap = (void __user *)data;
	int ret;

	switch (request) {
	case PTRACE_PEEKUSR:
		if ((addr & (sizeof(data) - 1)) || addr >= sizeof(struct user))
			return -EIO;
		return put_user(user_area_peek(child, addr), (unsigned long __user *)datap);
	case PTRACE_POKEUSR:
		if ((addr & (sizeof(data) - 1)) || addr >= sizeof(struct user))
			return -EIO;
		return user_area_poke(child, addr, data);

	case PTRACE_GETREGS:
	case PTRACE_SETREGS:
	case PTRACE_GETFPREGS:
	case PTRACE_SETFPREGS:
		return regs_block_request(child, request, datap);

	case PTRACE_GET_THREAD_AREA:
		if ((int)addr < 0)
			return -EIO;
		ret = do_get_thread_area(child, (int)addr, (struct user_desc __user *)datap);
		break;
	case PTRACE_SET_THREAD_AREA:
		if ((int)addr < 0)
			return -EIO;
		ret = do_set_thread_area(child, (int)addr, datap, 0);
		break;

	case PTRACE_ARCH_PRCTL:
		/* arch_prctl's arguments, the other way round. */
		return do_arch_prctl(child, (int)data, addr);

	default:
		ret = ptrace_request(child, request, addr, data);
		break;
	}
	return ret;
}

/* A 32-bit tracer: the 32-bit user area and register blocks. */
static long ia32_arch_ptrace(struct task_struct *child, s32 request, u32 caddr, u32 cdata)
{
	void __user *datap = compat_ptr(cdata);
	u32 val;
	int ret;

	switch (request) {
	case PTRACE_PEEKUSR:
		ret = getreg32(child, caddr, &val);
		if (!ret)
			ret = put_user(val, (u32 __user *)datap);
		return ret;
	case PTRACE_POKEUSR:
		return putreg32(child, caddr, cdata);

	case PTRACE_GETREGS:
		return copy_regset_to_user(child, &user_x86_32_view, REGSET_GENERAL, 0,
					   USER32_REGS_SIZE, datap);
	case PTRACE_SETREGS:
		return copy_regset_from_user(child, &user_x86_32_view, REGSET_GENERAL, 0,
					     USER32_REGS_SIZE, datap);
	case PTRACE_GETFPREGS:
		return copy_regset_to_user(child, &user_x86_32_view, REGSET_FP, 0,
					   sizeof(struct user_i387_ia32_struct), datap);
	case PTRACE_SETFPREGS:
		return copy_regset_from_user(child, &user_x86_32_view, REGSET_FP, 0,
					     sizeof(struct user_i387_ia32_struct), datap);
	case PTRACE_GETFPXREGS:
		return copy_regset_to_user(child, &user_x86_32_view, REGSET_XFP, 0,
					   sizeof(struct fxregs_state), datap);
	case PTRACE_SETFPXREGS:
		return copy_regset_from_user(child, &user_x86_32_view, REGSET_XFP, 0,
					     sizeof(struct fxregs_state), datap);

	case PTRACE_GET_THREAD_AREA:
	case PTRACE_SET_THREAD_AREA:
		return arch_ptrace(child, request, caddr, cdata);

	default:
		return compat_ptrace_request(child, request, caddr, cdata);
	}
}

/* An x32 tracer: the 64-bit user area from cs on, in 32-bit words. */
static long x32_arch_ptrace(struct task_struct *child, s32 request, u32 caddr, u32 cdata)
{
	unsigned long addr = caddr;
	void __user *datap = compat_ptr(cdata);

	switch (request) {
	case PTRACE_PEEKUSR:
		if ((addr & 7) || addr >= sizeof(struct user) || addr < UREG(cs))
			return -EIO;
		return put_user((u32)user_area_peek(child, addr), (u32 __user *)datap);
	case PTRACE_POKEUSR:
		if ((addr & 7) || addr >= sizeof(struct user) || addr < UREG(cs))
			return -EIO;
		return user_area_poke(child, addr, cdata);

	case PTRACE_GETREGS:
	case PTRACE_SETREGS:
	case PTRACE_GETFPREGS:
	case PTRACE_SETFPREGS:
		return regs_block_request(child, request, datap);

	default:
		return compat_ptrace_request(child, request, caddr, cdata);
	}
}

long compat_arch_ptrace(struct task_struct *child, s32 request, u32 caddr, u32 cdata)
{
	if (in_x32_syscall())
		return x32_arch_ptrace(child, request, caddr, cdata);
	return ia32_arch_ptrace(child, request, caddr, cdata);
}

/* ------------------------------------------------ detach and traps */

void ptrace_disable(struct task_struct *child)
{
	user_disable_single_step(child);
	clear_tsk_thread_flag(child, TIF_SYSCALL_EMU);
}

static void fill_sigtrap_info(struct task_struct *tsk, struct pt_regs *regs, int error_code,
			      int si_code, struct siginfo *info)
{
	struct thread_struct *t = task_thread(tsk);

	t->trap_nr = X86_TRAP_DB;
	t->error_code = (unsigned long)error_code;

	memset(info, 0, sizeof(*info));
	info->si_signo = SIGTRAP;
	info->si_code = si_code;
	info->si_addr = user_mode(regs) ? (void *)regs->ip : nullptr;
}

void user_single_step_siginfo(struct task_struct *tsk, struct pt_regs *regs,
			      struct siginfo *info)
{
	fill_sigtrap_info(tsk, regs, 0, TRAP_BRKPT, info);
}

void send_sigtrap(struct task_struct *tsk, struct pt_regs *regs, int error_code, int si_code)
{
	struct siginfo info;

	fill_sigtrap_info(tsk, regs, error_code, si_code, &info);
	force_sig_info(SIGTRAP, &info, tsk);
}

/* ------------------------------------------------- register names */

struct pt_regs_offset {
	const char *name;
	int offset;
};

#define REG_OFFSET_NAME(r) { #r, (int)offsetof(struct pt_regs, r) }

static const struct pt_regs_offset regoffset_table[] = {
	REG_OFFSET_NAME(r15), REG_OFFSET_NAME(r14), REG_OFFSET_NAME(r13),
	REG_OFFSET_NAME(r12), REG_OFFSET_NAME(r11), REG_OFFSET_NAME(r10),
	REG_OFFSET_NAME(r9), REG_OFFSET_NAME(r8), REG_OFFSET_NAME(bx),
	REG_OFFSET_NAME(cx), REG_OFFSET_NAME(dx), REG_OFFSET_NAME(si),
	REG_OFFSET_NAME(di), REG_OFFSET_NAME(bp), REG_OFFSET_NAME(ax),
	REG_OFFSET_NAME(orig_ax), REG_OFFSET_NAME(ip), REG_OFFSET_NAME(cs),
	REG_OFFSET_NAME(flags), REG_OFFSET_NAME(sp), REG_OFFSET_NAME(ss),
	{ nullptr, 0 },
};

int regs_query_register_offset(const char *name)
{
	for (const struct pt_regs_offset *roff = regoffset_table; roff->name; roff++) {
		if (!strcmp(roff->name, name))
			return roff->offset;
	}
	return -EINVAL;
}

const char *regs_query_register_name(unsigned int offset)
{
	for (const struct pt_regs_offset *roff = regoffset_table; roff->name; roff++) {
		if ((unsigned int)roff->offset == offset)
			return roff->name;
	}
	return nullptr;
}

KOVRA_END_DECLS
