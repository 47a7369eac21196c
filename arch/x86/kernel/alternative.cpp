/*
 * Run-time code patching: processor-dependent instruction variants, LOCK
 * prefixes that go away while one processor runs, and paravirtual call
 * sites.
 *
 * The image and every module are built with the generic form of each site,
 * so they run correctly unpatched.  The boot processor applies the tables
 * once, after its capability words are final and before any other
 * processor starts; modules are patched the same way before they run.
 * Afterwards only text_poke() and text_poke_bp() change live text.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/paravirt_types.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/nmi.h>
#include <asm/special_insns.h>
#include <asm/text-patching.h>
#include <kovra/nmi.h>
#include <asm/set_memory.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ options */

int debug_alternative;
int noreplace_smp;
int noreplace_paravirt;
int alternatives_patched;
bool uniproc_patched;

static int __init debug_alt(char *str)
{
	debug_alternative = 1;
	return 1;
}
__setup("debug-alternative", debug_alt);

static int __init setup_noreplace_smp(char *str)
{
	noreplace_smp = 1;
	return 1;
}
__setup("noreplace-smp", setup_noreplace_smp);

static int __init setup_noreplace_paravirt(char *str)
{
	noreplace_paravirt = 1;
	return 1;
}
__setup("noreplace-paravirt", setup_noreplace_paravirt);

#define DPRINTK(fmt, ...)						\
	do {								\
		if (debug_alternative)					\
			printk(KERN_DEBUG "%s: " fmt "\n", __func__, ##__VA_ARGS__); \
	} while (0)

static void dump_bytes(const u8 *buf, unsigned int len)
{
	unsigned int j;

	for (j = 0; j + 1 < len; j++)
		printk(KERN_CONT "%02hhx ", buf[j]);
	printk(KERN_CONT "%02hhx\n", buf[j]);
}

/* A header line, then the bytes as continuation lines; nothing for an
 * empty range. */
#define DUMP_BYTES(buf, len, fmt, ...)					\
	do {								\
		if (unlikely(debug_alternative) && (len)) {		\
			printk(KERN_DEBUG fmt, ##__VA_ARGS__);		\
			dump_bytes(buf, len);				\
		}							\
	} while (0)

/* ------------------------------------------------------------- NOPs */

static const unsigned char p6nops[] = {
	0x90,
	0x66, 0x90,
	0x0f, 0x1f, 0x00,
	0x0f, 0x1f, 0x40, 0x00,
	0x0f, 0x1f, 0x44, 0x00, 0x00,
	0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00,
	0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00,
	0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x0f, 0x1f, 0x44, 0x00, 0x00,
};

const unsigned char *const p6_nops[NOP_TABLE_SIZE] = {
	nullptr,
	p6nops,
	p6nops + 1,
	p6nops + 1 + 2,
	p6nops + 1 + 2 + 3,
	p6nops + 1 + 2 + 3 + 4,
	p6nops + 1 + 2 + 3 + 4 + 5,
	p6nops + 1 + 2 + 3 + 4 + 5 + 6,
	p6nops + 1 + 2 + 3 + 4 + 5 + 6 + 7,
	p6nops + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8,
};

static const unsigned char k8nops[] = {
	0x90,
	0x66, 0x90,
	0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x90, 0x66, 0x90,
	0x66, 0x66, 0x90, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x66, 0x90,
};

const unsigned char *const k8_nops[NOP_TABLE_SIZE] = {
	nullptr,
	k8nops,
	k8nops + 1,
	k8nops + 1 + 2,
	k8nops + 1 + 2 + 3,
	k8nops + 1 + 2 + 3 + 4,
	k8nops + 1 + 2 + 3 + 4 + 5,
	k8nops + 1 + 2 + 3 + 4 + 5 + 6,
	k8nops + 1 + 2 + 3 + 4 + 5 + 6 + 7,
	k8nops + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8,
};

static_assert(sizeof(p6nops) == 36 + 5 && sizeof(k8nops) == 36 + 5);

const unsigned char *const *ideal_nops = p6_nops;

/* The long NOPs are fastest on most processors; some older Intel cores
 * and the AMD processors before family 0x10 prefer prefixed 0x90s. */
void __init arch_init_ideal_nops(void)
{
	switch (boot_cpu_data.x86_vendor) {
	case 0: /* Intel */
		if (boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model >= 0x0f &&
		    boot_cpu_data.x86_model != 0x1c && boot_cpu_data.x86_model != 0x26 &&
		    boot_cpu_data.x86_model != 0x27 && boot_cpu_data.x86_model < 0x30)
			ideal_nops = k8_nops;
		else
			ideal_nops = p6_nops;
		break;
	case 2: /* AMD */
		ideal_nops = boot_cpu_data.x86 > 0xf ? p6_nops : k8_nops;
		break;
	default:
		ideal_nops = k8_nops;
		break;
	}
}

void add_nops(void *insns, unsigned int len)
{
	u8 *p = (u8 *)insns;

	while (len > 0) {
		unsigned int noplen = len < ASM_NOP_MAX ? len : ASM_NOP_MAX;
		memcpy(p, ideal_nops[noplen], noplen);
		p += noplen;
		len -= noplen;
	}
}

/* ----------------------------------------------------- alternatives */

static bool is_jmp(u8 opcode)
{
	return opcode == 0xeb || opcode == 0xe9;
}

/*
 * A relative jump copied from the replacement area to the site must keep
 * its target.  A 5-byte jump is rewritten for the site, and shortened to
 * the 2-byte form (plus a 3-byte NOP) when the target lies at most 129
 * bytes ahead.
 */
static void recompute_jump(struct alt_instr *a, u8 *orig_insn, u8 *repl_insn,
					    u8 *insnbuf)
{
	s32 o_dspl, n_dspl;
	u8 *tgt_rip;
	int repl_len;

	if (a->replacementlen != 5)
		return;

	memcpy(&o_dspl, insnbuf + 1, 4);
	tgt_rip = repl_insn + a->replacementlen + o_dspl;
	n_dspl = (s32)(tgt_rip - orig_insn);

	DPRINTK("target RIP: %p, new_displ: 0x%x", tgt_rip, n_dspl);

	if (tgt_rip - orig_insn >= 0 && n_dspl - 2 <= 127) {
		n_dspl -= 2;
		insnbuf[0] = 0xeb;
		insnbuf[1] = (u8)(s8)n_dspl;
		add_nops(insnbuf + 2, 3);
		repl_len = 2;
	} else {
		n_dspl -= 5;
		insnbuf[0] = 0xe9;
		memcpy(insnbuf + 1, &n_dspl, 4);
		repl_len = 5;
	}

	DPRINTK("final displ: 0x%08x, JMP 0x%lx", n_dspl,
		(unsigned long)orig_insn + n_dspl + repl_len);
}

/* A site left unpatched whose padding follows single-byte NOPs gets the
 * longer NOPs instead. */
static void optimize_nops(struct alt_instr *a, u8 *instr)
{
	unsigned long flags;

	if (instr[0] != 0x90)
		return;

	local_irq_save(flags);
	add_nops(instr + (a->instrlen - a->padlen), a->padlen);
	sync_core();
	local_irq_restore(flags);

	DUMP_BYTES(instr, a->instrlen, "%p: [%d:%d) optimized NOPs: ", instr,
		   a->instrlen - a->padlen, a->padlen);
}

/*
 * Records apply in table order, so when several records of one site have
 * their capability present, the last one's replacement stays.
 */
void apply_alternatives(struct alt_instr *start, struct alt_instr *end)
{
	u8 insnbuf[MAX_PATCH_LEN];

	DPRINTK("alt table %p -> %p", start, end);

	for (struct alt_instr *a = start; a < end; a++) {
		u8 *instr = alt_instr_site(a);
		u8 *replacement = alt_instr_replacement(a);
		unsigned int insnbuf_sz;

		BUG_ON(a->instrlen > sizeof(insnbuf));
		BUG_ON(a->cpuid >= (NCAPINTS + NBUGINTS) * 32);

		if (!boot_cpu_has(a->cpuid)) {
			if (a->padlen > 1)
				optimize_nops(a, instr);
			continue;
		}

		DPRINTK("feat: %d*32+%d, old: (%p, len: %d), repl: (%p, len: %d), pad: %d",
			a->cpuid >> 5, a->cpuid & 0x1f, instr, a->instrlen, replacement,
			a->replacementlen, a->padlen);
		DUMP_BYTES(instr, a->instrlen, "%p: old_insn: ", instr);
		DUMP_BYTES(replacement, a->replacementlen, "%p: rpl_insn: ", replacement);

		memcpy(insnbuf, replacement, a->replacementlen);
		insnbuf_sz = a->replacementlen;

		/* A near call keeps its target. */
		if (a->replacementlen == 5 && insnbuf[0] == 0xe8) {
			s32 disp;
			memcpy(&disp, insnbuf + 1, 4);
			disp += (s32)(replacement - instr);
			memcpy(insnbuf + 1, &disp, 4);
			DPRINTK("Fix CALL offset: 0x%x, CALL 0x%lx", disp,
				(unsigned long)instr + disp + 5);
		}

		if (a->replacementlen && is_jmp(replacement[0]))
			recompute_jump(a, instr, replacement, insnbuf);

		if (a->instrlen > a->replacementlen) {
			add_nops(insnbuf + a->replacementlen, a->instrlen - a->replacementlen);
			insnbuf_sz += a->instrlen - a->replacementlen;
		}
		DUMP_BYTES(insnbuf, insnbuf_sz, "%p: final_insn: ", instr);

		text_poke_early(instr, insnbuf, insnbuf_sz);
	}
}

/* ----------------------------------------------------- LOCK prefixes */

/* One remembered code range whose LOCK prefixes were removed. */
struct smp_alt_module {
	struct module *mod;
	const char *name;
	const s32 *locks;
	const s32 *locks_end;
	u8 *text;
	u8 *text_end;
	struct smp_alt_module *next;
};

static struct smp_alt_module *smp_alt_modules;
static DEFINE_MUTEX(smp_alt);

static const u8 lock_prefix = 0xf0;
static const u8 ds_prefix = 0x3e;

static u8 *smp_lock_target(const s32 *poff)
{
	return (u8 *)poff + *poff;
}

/* A LOCK prefix becomes a DS override of the same length, harmless on any
 * instruction, and back. */
static void alternatives_smp_lock(const s32 *start, const s32 *end, u8 *text,
						   u8 *text_end)
{
	mutex_lock(&text_mutex);
	for (const s32 *poff = start; poff < end; poff++) {
		u8 *ptr = smp_lock_target(poff);

		if (!*poff || ptr < text || ptr >= text_end)
			continue;
		if (*ptr == 0x3e)
			text_poke(ptr, &lock_prefix, 1);
	}
	mutex_unlock(&text_mutex);
}

static void alternatives_smp_unlock(const s32 *start, const s32 *end, u8 *text,
						     u8 *text_end)
{
	mutex_lock(&text_mutex);
	for (const s32 *poff = start; poff < end; poff++) {
		u8 *ptr = smp_lock_target(poff);

		if (!*poff || ptr < text || ptr >= text_end)
			continue;
		if (*ptr == 0xf0)
			text_poke(ptr, &ds_prefix, 1);
	}
	mutex_unlock(&text_mutex);
}

void alternatives_smp_module_add(struct module *mod, const char *name,
						  void *locks, void *locks_end, void *text,
						  void *text_end)
{
	struct smp_alt_module *smp;

	mutex_lock(&smp_alt);
	if (!uniproc_patched)
		goto unlock;

	/* With one possible processor the prefixes never come back, so the
	 * range need not be remembered. */
	if (num_possible_cpus() == 1)
		goto smp_unlock;

	smp = (struct smp_alt_module *)kzalloc(sizeof(*smp), GFP_KERNEL);
	if (!smp)
		goto unlock; /* the code keeps its LOCK prefixes */

	smp->mod = mod;
	smp->name = name;
	smp->locks = (const s32 *)locks;
	smp->locks_end = (const s32 *)locks_end;
	smp->text = (u8 *)text;
	smp->text_end = (u8 *)text_end;
	DPRINTK("locks %p -> %p, text %p -> %p, name %s\n", smp->locks, smp->locks_end, smp->text,
		smp->text_end, smp->name);

	{
		struct smp_alt_module **tail = &smp_alt_modules;
		while (*tail)
			tail = &(*tail)->next;
		*tail = smp;
	}
smp_unlock:
	alternatives_smp_unlock((const s32 *)locks, (const s32 *)locks_end, (u8 *)text,
				(u8 *)text_end);
unlock:
	mutex_unlock(&smp_alt);
}

void alternatives_smp_module_del(struct module *mod)
{
	mutex_lock(&smp_alt);
	for (struct smp_alt_module **pp = &smp_alt_modules; *pp; pp = &(*pp)->next) {
		struct smp_alt_module *item = *pp;

		if (item->mod != mod)
			continue;
		*pp = item->next;
		kfree(item);
		break;
	}
	mutex_unlock(&smp_alt);
}

void alternatives_enable_smp(void)
{
	/* Nobody should ask for SMP code with one possible processor. */
	BUG_ON(num_possible_cpus() == 1);

	mutex_lock(&smp_alt);
	if (uniproc_patched) {
		pr_info("SMP alternatives: switching to SMP code\n");
		BUG_ON(num_online_cpus() != 1);
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);
		clear_cpu_cap(&cpu_data(0), X86_FEATURE_UP);
		for (struct smp_alt_module *mod = smp_alt_modules; mod; mod = mod->next)
			alternatives_smp_lock(mod->locks, mod->locks_end, mod->text, mod->text_end);
		uniproc_patched = false;
	}
	mutex_unlock(&smp_alt);
}

/* Whether [start, end) holds a LOCK prefix that the switching rewrites:
 * such text must not be changed by anyone else. */
int alternatives_text_reserved(void *start, void *end)
{
	u8 *text_start = (u8 *)start, *text_end = (u8 *)end;

	for (struct smp_alt_module *mod = smp_alt_modules; mod; mod = mod->next) {
		if (mod->text > text_end || mod->text_end < text_start)
			continue;
		for (const s32 *poff = mod->locks; poff < mod->locks_end; poff++) {
			const u8 *ptr = smp_lock_target(poff);
			if (text_start <= ptr && text_end > ptr)
				return 1;
		}
	}
	return 0;
}

/* --------------------------------------------------- paravirtual sites */

void apply_paravirt(struct paravirt_patch_site *start,
				     struct paravirt_patch_site *end)
{
	u8 insnbuf[MAX_PATCH_LEN];

	if (noreplace_paravirt)
		return;

	for (struct paravirt_patch_site *p = start; p < end; p++) {
		unsigned int used;

		BUG_ON(p->len > MAX_PATCH_LEN);
		memcpy(insnbuf, p->instr, p->len);
		used = pv_init_ops.patch(p->instrtype, p->clobbers, insnbuf,
					 (unsigned long)p->instr, p->len);
		BUG_ON(used > p->len);

		add_nops(insnbuf + used, p->len - used);
		text_poke_early(p->instr, insnbuf, p->len);
	}
}

/* --------------------------------------------- changing live instructions */

/*
 * An instruction other CPUs may be executing is changed through a
 * breakpoint, so that no CPU ever runs a half-written instruction: a CPU
 * that meets the breakpoint resumes at the caller's handler.
 *
 * After each write every CPU serialises in an IPI, which is what the
 * processor needs to drop what it fetched.  A binary translator (QEMU's
 * TCG) needs more: a CPU that was translating the site while the last
 * byte was written may keep its translation of the breakpoint (or of the
 * old instruction) and run it indefinitely, serialising or not; only a
 * later write to those bytes discards it.  Such a translation is finished
 * by the time its CPU has taken the IPI, so the whole new instruction is
 * written once more after that synchronisation, and synchronised again,
 * before the breakpoint handler lets go of the site.
 */

static void do_sync_core(void *info)
{
	sync_core();
}

/* One breakpoint patch at a time, guaranteed by text_mutex.  The handler
 * reads these without a lock: the in-progress flag is set before the first
 * breakpoint is written and cleared only after the last synchronisation. */
static bool bp_patching_in_progress;
static void *bp_int3_handler, *bp_int3_addr;

int poke_int3_handler(struct pt_regs *regs)
{
	/* Order the flag before the address and the handler. */
	if (likely(!__atomic_load_n(&bp_patching_in_progress, __ATOMIC_ACQUIRE)))
		return 0;
	if (user_mode(regs) || regs->ip != (unsigned long)bp_int3_addr)
		return 0;

	/* Skip the instruction being changed. */
	regs->ip = (unsigned long)bp_int3_handler;
	return 1;
}

/* Writes [addr, addr + len) and returns once every CPU has serialised
 * after the write. */
static void text_poke_sync(void *addr, const void *opcode, size_t len)
{
	text_poke(addr, opcode, len);
	on_each_cpu(do_sync_core, nullptr, 1);
}

void *text_poke_bp(void *addr, const void *opcode, size_t len, void *handler)
{
	static const u8 int3 = 0xcc;

	BUG_ON(len < 1);
	bp_int3_handler = handler;
	bp_int3_addr = (u8 *)addr + sizeof(int3);
	__atomic_store_n(&bp_patching_in_progress, true, __ATOMIC_RELEASE);

	text_poke_sync(addr, &int3, sizeof(int3));
	if (len > sizeof(int3))
		text_poke_sync((u8 *)addr + sizeof(int3), (const u8 *)opcode + sizeof(int3),
			       len - sizeof(int3));
	text_poke_sync(addr, opcode, sizeof(int3));
	/* Discards a translation of the bytes before the last write. */
	text_poke_sync(addr, opcode, len);

	__atomic_store_n(&bp_patching_in_progress, false, __ATOMIC_RELEASE);
	return addr;
}

/* ------------------------------------------------------ the boot pass */

void __init alternative_instructions(void)
{
	/* An NMI handler may run patched code; it must not meet a site
	 * half-written. */
	stop_nmi();

	apply_alternatives(__alt_instructions, __alt_instructions_end);

	if (!noreplace_smp && (num_present_cpus() == 1 || setup_max_cpus <= 1)) {
		uniproc_patched = true;
		alternatives_smp_module_add(nullptr, "core kernel", __smp_locks, __smp_locks_end,
					    _text, _etext);
	}

	/* The image's lock table is needed again only to switch to SMP. */
	if (!uniproc_patched || num_possible_cpus() == 1)
		free_init_pages("SMP alternatives", (unsigned long)__smp_locks,
				(unsigned long)__smp_locks_end);

	apply_paravirt(__parainstructions, __parainstructions_end);

	restart_nmi();
	alternatives_patched = 1;
}

KOVRA_END_DECLS
