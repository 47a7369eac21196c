/*
 * Patching paravirtual call sites.  The generic patcher turns a site into
 * a direct call, a jump, NOPs or the undefined-instruction trap, from what
 * its slot holds; the native patcher first puts the bare instruction at
 * the sites of the operations that are single instructions on hardware.
 * Each returns the number of bytes of insnbuf it used (len when the site
 * stays as it is); the caller fills the rest with NOPs.
 */
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <asm/paravirt_types.h>

KOVRA_BEGIN_DECLS

/* The slot of a patch type in a snapshot of the six tables. */
void *get_call_destination(u8 type)
{
	struct paravirt_patch_template tmpl = {
		.pv_init_ops = pv_init_ops,
		.pv_time_ops = pv_time_ops,
		.pv_cpu_ops = pv_cpu_ops,
		.pv_irq_ops = pv_irq_ops,
		.pv_mmu_ops = pv_mmu_ops,
		.pv_lock_ops = pv_lock_ops,
	};
	void *slots[PARAVIRT_NR_SLOTS];

	if (type >= PARAVIRT_NR_SLOTS)
		return nullptr;
	static_assert(sizeof(slots) == sizeof(tmpl));
	memcpy(slots, &tmpl, sizeof(slots));
	return slots[type];
}

static void put_rel32(u8 *b, u8 opcode, const void *target, unsigned long addr)
{
	s32 delta = (s32)((unsigned long)target - (addr + 5));

	b[0] = opcode;
	memcpy(b + 1, &delta, 4);
}

unsigned int paravirt_patch_call(void *insnbuf, const void *target, u16 tgt_clobbers,
				 unsigned long addr, u16 site_clobbers, unsigned int len)
{
	/* The site's code may keep values in registers the target would
	 * destroy: it keeps its indirect call then. */
	if (tgt_clobbers & ~site_clobbers)
		return len;
	if (len < 5)
		return len;
	put_rel32((u8 *)insnbuf, 0xe8, target, addr);
	return 5;
}

unsigned int paravirt_patch_jmp(void *insnbuf, const void *target, unsigned long addr,
				unsigned int len)
{
	if (len < 5)
		return len;
	put_rel32((u8 *)insnbuf, 0xe9, target, addr);
	return 5;
}

unsigned int paravirt_patch_insns(void *insnbuf, unsigned int len, const char *start,
				  const char *end)
{
	unsigned int insn_len = (unsigned int)(end - start);

	if (insn_len > len || start == nullptr)
		insn_len = len;
	else
		memcpy(insnbuf, start, insn_len);
	return insn_len;
}

static const char ident_32_insns[] = { '\x89', '\xf8' };		/* mov %edi, %eax */
static const char ident_64_insns[] = { '\x48', '\x89', '\xf8' };	/* mov %rdi, %rax */

unsigned int paravirt_patch_ident_32(void *insnbuf, unsigned int len)
{
	return paravirt_patch_insns(insnbuf, len, ident_32_insns,
				    ident_32_insns + sizeof(ident_32_insns));
}

unsigned int paravirt_patch_ident_64(void *insnbuf, unsigned int len)
{
	return paravirt_patch_insns(insnbuf, len, ident_64_insns,
				    ident_64_insns + sizeof(ident_64_insns));
}

unsigned int paravirt_patch_default(u8 type, u16 clobbers, void *insnbuf, unsigned long addr,
				    unsigned int len)
{
	void *opfunc = get_call_destination(type);

	if (!opfunc) {
		/* A missing operation stops the kernel where it is called. */
		if (len < 2)
			return len;
		((u8 *)insnbuf)[0] = 0x0f;
		((u8 *)insnbuf)[1] = 0x0b;
		return 2;
	}
	if (opfunc == (void *)_paravirt_nop)
		return 0;
	if (opfunc == (void *)_paravirt_ident_32)
		return paravirt_patch_ident_32(insnbuf, len);
	if (opfunc == (void *)_paravirt_ident_64)
		return paravirt_patch_ident_64(insnbuf, len);
	/* Reached by a jump; they never come back to the site. */
	if (type == PARAVIRT_PATCH(pv_cpu_ops.iret) ||
	    type == PARAVIRT_PATCH(pv_cpu_ops.usergs_sysret64))
		return paravirt_patch_jmp(insnbuf, opfunc, addr, len);
	return paravirt_patch_call(insnbuf, opfunc, CLBR_ANY, addr, clobbers, len);
}


struct native_insn {
	u8 type;
	u8 len;
	u8 bytes[6];
};

static const struct native_insn native_insns[] = {
	{ PARAVIRT_PATCH(pv_cpu_ops.clts), 2, { 0x0f, 0x06 } },			/* clts */
	{ PARAVIRT_PATCH(pv_cpu_ops.wbinvd), 2, { 0x0f, 0x09 } },		/* wbinvd */
	{ PARAVIRT_PATCH(pv_cpu_ops.usergs_sysret64), 6,
	  { 0x0f, 0x01, 0xf8, 0x48, 0x0f, 0x07 } },				/* swapgs; sysretq */
	{ PARAVIRT_PATCH(pv_cpu_ops.swapgs), 3, { 0x0f, 0x01, 0xf8 } },	/* swapgs */
	{ PARAVIRT_PATCH(pv_irq_ops.save_fl), 2, { 0x9c, 0x58 } },		/* pushf; pop %rax */
	{ PARAVIRT_PATCH(pv_irq_ops.restore_fl), 2, { 0x57, 0x9d } },		/* push %rdi; popf */
	{ PARAVIRT_PATCH(pv_irq_ops.irq_disable), 1, { 0xfa } },		/* cli */
	{ PARAVIRT_PATCH(pv_irq_ops.irq_enable), 1, { 0xfb } },		/* sti */
	{ PARAVIRT_PATCH(pv_mmu_ops.read_cr2), 3, { 0x0f, 0x20, 0xd0 } },	/* mov %cr2, %rax */
	{ PARAVIRT_PATCH(pv_mmu_ops.read_cr3), 3, { 0x0f, 0x20, 0xd8 } },	/* mov %cr3, %rax */
	{ PARAVIRT_PATCH(pv_mmu_ops.write_cr3), 3, { 0x0f, 0x22, 0xdf } },	/* mov %rdi, %cr3 */
	{ PARAVIRT_PATCH(pv_mmu_ops.flush_tlb_single), 3, { 0x0f, 0x01, 0x3f } }, /* invlpg (%rdi) */
	{ PARAVIRT_PATCH(pv_lock_ops.queued_spin_unlock), 3, { 0xc6, 0x07, 0x00 } }, /* movb $0, (%rdi) */
};

unsigned int native_patch(u8 type, u16 clobbers, void *insnbuf, unsigned long addr,
			  unsigned int len)
{
	for (const struct native_insn &n : native_insns) {
		if (n.type != type)
			continue;
		/* The inline unlock is right only for the native lock. */
		if (type == PARAVIRT_PATCH(pv_lock_ops.queued_spin_unlock) &&
		    !pv_is_native_spin_unlock())
			break;
		return paravirt_patch_insns(insnbuf, len, (const char *)n.bytes,
					    (const char *)n.bytes + n.len);
	}
	return paravirt_patch_default(type, clobbers, insnbuf, addr, len);
}

KOVRA_END_DECLS
