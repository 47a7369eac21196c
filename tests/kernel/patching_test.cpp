/* Self-tests of run-time code patching on the running image: alternative
 * sites follow the capability bits, LOCK prefixes are off while one CPU
 * runs, static keys rewrite their sites both ways through the breakpoint
 * path, the paravirtual tables hold the native operations and their sites
 * were rewritten, and MSRs read and write through the checked forms. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/jump_label.h>
#include <kovra/kselftest.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/special_insns.h>
#include <asm/text-patching.h>

KOVRA_BEGIN_DECLS

/* Where the 5-byte site at p goes: its jump or call target, or p + 5 when
 * it is NOPs. */
static const u8 *pt_site_target(const u8 *p)
{
	s32 d;

	if (p[0] == 0xeb)
		return p + 2 + (s8)p[1];
	if (p[0] == 0xe9 || p[0] == 0xe8) {
		memcpy(&d, p + 1, 4);
		return p + 5 + d;
	}
	return p + 5;
}

/* --------------------------------------------------------- alternatives */

KSELFTEST(patching_memcpy_site_follows_the_capabilities)
{
	const u8 *site = (const u8 *)memcpy;
	const u8 *want;

	KT_EXPECT_EQ(alternatives_patched, 1);
	if (boot_cpu_has(X86_FEATURE_ERMS))
		want = (const u8 *)memcpy_erms;
	else if (boot_cpu_has(X86_FEATURE_REP_GOOD))
		want = site + 5;
	else
		want = (const u8 *)memcpy_orig;
	KT_EXPECT(pt_site_target(site) == want);
	/* A jump within reach was shortened; NOPs are the processor's own. */
	if (site[0] == 0xeb)
		KT_EXPECT(!memcmp(site + 2, ideal_nops[3], 3));
	if (want == site + 5)
		KT_EXPECT(!memcmp(site, ideal_nops[5], 5));

	/* And the copy still copies. */
	char a[40], b[40];
	for (int i = 0; i < 40; i++)
		a[i] = (char)(i * 7 + 1);
	memset(b, 0, sizeof(b));
	memcpy(b, a, sizeof(a));
	KT_EXPECT(!memcmp(a, b, sizeof(a)));
}

static noinline int pt_alt_always(void)
{
	int v;
	__asm__ __volatile__(ALTERNATIVE("movl $1, %0", "movl $2, %0", X86_FEATURE_ALWAYS)
			     : "=r"(v));
	return v;
}

/* No processor has this bug. */
#define PT_ABSENT_BIT X86_BUG(31)

static noinline int pt_alt_absent(void)
{
	int v;
	__asm__ __volatile__(ALTERNATIVE("movl $1, %0", "movl $2, %0", PT_ABSENT_BIT)
			     : "=r"(v));
	return v;
}

static noinline int pt_alt_two(void)
{
	int v;
	__asm__ __volatile__(ALTERNATIVE_2("movl $1, %0", "movl $2, %0", X86_FEATURE_ALWAYS,
					   "movl $3, %0", PT_ABSENT_BIT)
			     : "=r"(v));
	return v;
}

KSELFTEST(patching_alternative_sites_follow_their_bits)
{
	KT_EXPECT(!boot_cpu_has(PT_ABSENT_BIT));
	KT_EXPECT_EQ(pt_alt_always(), 2);
	KT_EXPECT_EQ(pt_alt_absent(), 1);
	KT_EXPECT_EQ(pt_alt_two(), 2);
	KT_EXPECT(static_cpu_has(X86_FEATURE_ALWAYS));
	KT_EXPECT(!static_cpu_has(PT_ABSENT_BIT));
	KT_EXPECT_EQ(static_cpu_has(X86_FEATURE_ERMS), boot_cpu_has(X86_FEATURE_ERMS));
}

/* ------------------------------------------------------- LOCK prefixes */

static noinline void pt_locked_inc(int *p)
{
	__asm__ __volatile__(".globl pt_lock_site\npt_lock_site:\n\t" LOCK_PREFIX "incl %0"
			     : "+m"(*p));
}

extern const u8 pt_lock_site[];

KSELFTEST(patching_lock_prefixes_follow_the_cpu_count)
{
	int n = 41;

	/* The prefix byte is the first of the instruction. */
	if (uniproc_patched)
		KT_EXPECT_EQ(pt_lock_site[0], 0x3e);
	else
		KT_EXPECT_EQ(pt_lock_site[0], 0xf0);
	KT_EXPECT_EQ(uniproc_patched,
		     !noreplace_smp && (num_present_cpus() == 1 || setup_max_cpus <= 1));
	KT_EXPECT_EQ(alternatives_text_reserved((void *)pt_lock_site, (void *)(pt_lock_site + 1)),
		     uniproc_patched && num_possible_cpus() > 1);
	pt_locked_inc(&n);
	KT_EXPECT_EQ(n, 42);
}

/* ---------------------------------------------------------- static keys */

static DEFINE_STATIC_KEY_FALSE(pt_key_false);
static DEFINE_STATIC_KEY_TRUE(pt_key_true);

static noinline int pt_false_unlikely(void) { return static_branch_unlikely(&pt_key_false) ? 1 : 0; }
static noinline int pt_false_likely(void) { return static_branch_likely(&pt_key_false) ? 1 : 0; }
static noinline int pt_true_unlikely(void) { return static_branch_unlikely(&pt_key_true) ? 1 : 0; }
static noinline int pt_true_likely(void) { return static_branch_likely(&pt_key_true) ? 1 : 0; }

static int pt_key_results(void)
{
	return pt_false_unlikely() | pt_false_likely() << 1 | pt_true_unlikely() << 2 |
	       pt_true_likely() << 3;
}

KSELFTEST(patching_static_keys_flip_both_ways)
{
	KT_EXPECT(static_key_initialized);
	KT_EXPECT_EQ(pt_key_results(), 0xc);

	static_branch_enable(&pt_key_false);
	static_branch_disable(&pt_key_true);
	KT_EXPECT_EQ(pt_key_results(), 0x3);
	KT_EXPECT(static_key_enabled(&pt_key_false));
	KT_EXPECT(!static_key_enabled(&pt_key_true));

	/* Counting: the second enable only counts. */
	static_branch_inc(&pt_key_false);
	KT_EXPECT_EQ(static_key_count(&pt_key_false.key), 2);
	static_branch_dec(&pt_key_false);
	KT_EXPECT_EQ(pt_key_results(), 0x3);

	static_branch_disable(&pt_key_false);
	static_branch_enable(&pt_key_true);
	KT_EXPECT_EQ(pt_key_results(), 0xc);
	KT_EXPECT_EQ(static_key_count(&pt_key_false.key), 0);
	KT_EXPECT_EQ(static_key_count(&pt_key_true.key), 1);
}

KSELFTEST(patching_static_key_sites_are_reserved_text)
{
	const struct jump_entry *e = static_key_entries(&pt_key_false.key);
	int sites = 0;

	KT_EXPECT(e != nullptr);
	for (; e && e < __stop___jump_table && jump_entry_key(e) == &pt_key_false.key; e++) {
		u8 *code = (u8 *)(unsigned long)e->code;
		sites++;
		jump_label_lock();
		KT_EXPECT_EQ(jump_label_text_reserved(code + 4, code + 4), 1);
		jump_label_unlock();
		/* A disabled key's unlikely site is the processor's atomic
		 * NOP; its likely site jumps to the target. */
		if (jump_entry_is_branch(e))
			KT_EXPECT(pt_site_target(code) == (const u8 *)(unsigned long)e->target);
		else
			KT_EXPECT(!memcmp(code, ideal_nops[NOP_ATOMIC5], 5));
	}
	KT_EXPECT(sites >= 2);
}

/* ----------------------------------------------------- paravirt tables */

KSELFTEST(patching_paravirt_tables_hold_the_native_operations)
{
	KT_EXPECT_STREQ(pv_info.name, "bare hardware");
	KT_EXPECT_EQ(pv_info.kernel_rpl, 0);
	KT_EXPECT_EQ(pv_info.shared_kernel_pmd, 1);
	KT_EXPECT_EQ(pv_info.extra_user_64bit_cs, 0x33);
	KT_EXPECT(pv_init_ops.patch == native_patch);
	KT_EXPECT(pv_cpu_ops.io_delay == native_io_delay);
	KT_EXPECT(pv_cpu_ops.iret == native_iret);
	KT_EXPECT(pv_cpu_ops.load_gs_index == native_load_gs_index);
	KT_EXPECT(pv_cpu_ops.alloc_ldt == (void (*)(struct desc_struct *, unsigned int))_paravirt_nop);
	KT_EXPECT(pv_mmu_ops.lazy_mode.enter == _paravirt_nop);
	KT_EXPECT(pv_mmu_ops.pte_val.func == (void *)_paravirt_ident_64);
	KT_EXPECT(pv_is_native_spin_unlock());
	KT_EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_NONE);

	/* Through the tables, and the same answers as the instructions. */
	KT_EXPECT_EQ(read_cr3(), native_read_cr3());
	KT_EXPECT_EQ(__read_cr4(), native_read_cr4());
	KT_EXPECT_EQ(read_cr0(), native_read_cr0());
	struct desc_ptr idt;
	store_idt(&idt);
	KT_EXPECT_EQ(idt.address, idt_descr.address);
	KT_EXPECT_EQ(idt.size, idt_descr.size);
}

KSELFTEST(patching_paravirt_sites_were_rewritten)
{
	int cr3_reads = 0, cr4_reads = 0;

	for (const struct paravirt_patch_site *p = __parainstructions; p < __parainstructions_end; p++) {
		const u8 *s = p->instr;

		KT_EXPECT(p->len >= 5);
		if (p->instrtype == PARAVIRT_PATCH(pv_mmu_ops.read_cr3)) {
			cr3_reads++;
			KT_EXPECT(s[0] == 0x0f && s[1] == 0x20 && s[2] == 0xd8);
			KT_EXPECT(!memcmp(s + 3, ideal_nops[p->len - 3], p->len - 3));
		}
		if (p->instrtype == PARAVIRT_PATCH(pv_cpu_ops.read_cr4) && p->clobbers == CLBR_ANY) {
			cr4_reads++;
			KT_EXPECT_EQ(s[0], 0xe8);
			KT_EXPECT(pt_site_target(s) == (const u8 *)pv_cpu_ops.read_cr4);
		}
	}
	KT_EXPECT(cr3_reads > 0);
	KT_EXPECT(cr4_reads > 0);
}

/* -------------------------------------------------------------- MSRs */

KSELFTEST(patching_msr_reads_and_writes)
{
	u64 efer, tsc1, tsc2;
	u32 lo, hi;
	int err;

	/* Long mode is active and system calls are on. */
	KT_EXPECT_EQ(rdmsrl_safe(MSR_EFER, &efer), 0);
	KT_EXPECT(efer & (1 << 10));
	KT_EXPECT(efer & EFER_SCE);
	err = rdmsr_safe(MSR_EFER, &lo, &hi);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(((u64)hi << 32 | lo), efer);
	KT_EXPECT_EQ(native_read_msr(MSR_EFER), efer);

	if (boot_cpu_has(X86_FEATURE_TSC)) {
		KT_EXPECT_EQ(rdmsrl_safe(MSR_IA32_TSC, &tsc1), 0);
		KT_EXPECT_EQ(rdmsrl_safe(MSR_IA32_TSC, &tsc2), 0);
		/* Emulated time may stand still between two reads. */
		KT_EXPECT(tsc2 >= tsc1);
	}

	/* The checked write puts back what was there. */
	KT_EXPECT_EQ(wrmsrl_safe(MSR_EFER, efer), 0);
	KT_EXPECT_EQ(native_read_msr(MSR_EFER), efer);
	struct msr m;
	KT_EXPECT_EQ(msr_read(MSR_EFER, &m), 0);
	KT_EXPECT_EQ(m.q, efer);
	KT_EXPECT_EQ(msr_write(MSR_EFER, &m), 0);

	/* Bits that already have their value are not written. */
	KT_EXPECT_EQ(msr_set_bit(MSR_EFER, 0), 0);
	KT_EXPECT_EQ(msr_clear_bit(MSR_EFER, 1), 0);
	KT_EXPECT_EQ(msr_set_bit(MSR_EFER, 64), -EINVAL);
	KT_EXPECT_EQ(native_read_msr(MSR_EFER), efer);
}

KSELFTEST(patching_msr_on_cpu_forms)
{
	u64 efer = native_read_msr(MSR_EFER), q = 0;
	u32 regs[8] = { 0, MSR_EFER, 0, 0, 0, 0, 0, 0 };

	KT_EXPECT_EQ(rdmsrl_safe_on_cpu(0, MSR_EFER, &q), 0);
	KT_EXPECT_EQ(q, efer);
	KT_EXPECT_EQ(rdmsrl_on_cpu(0, MSR_EFER, &q), 0);
	KT_EXPECT_EQ(q, efer);
	/* A CPU number beyond every possible CPU is never online. */
	KT_EXPECT_EQ(rdmsrl_safe_on_cpu((unsigned int)nr_cpu_ids, MSR_EFER, &q), -ENXIO);

	KT_EXPECT_EQ(rdmsr_safe_regs_on_cpu(0, regs), 0);
	KT_EXPECT_EQ(((u64)regs[2] << 32 | regs[0]), efer);
	KT_EXPECT_EQ(regs[1], MSR_EFER);

	struct msr *msrs = msrs_alloc();
	struct cpumask this_cpu;
	cpumask_clear(&this_cpu);
	cpumask_set_cpu(smp_processor_id(), &this_cpu);
	KT_EXPECT(msrs != nullptr);
	if (msrs) {
		rdmsr_on_cpus(&this_cpu, MSR_EFER, msrs);
		KT_EXPECT_EQ(per_cpu_ptr(msrs, 0)->q, efer);
		msrs_free(msrs);
	}
}

/* A register nothing implements reads as 0 with an error, or (where the
 * processor ignores it) as whatever it gives: never an oops. */
KSELFTEST(patching_msr_safe_read_of_a_missing_register_survives)
{
	u64 v = 1;
	int err = rdmsrl_safe(0x1f00, &v);

	KT_EXPECT(err == 0 || (err == -EIO && v == 0));
}

KOVRA_END_DECLS
