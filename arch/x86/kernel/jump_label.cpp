/*
 * Rewriting one static-branch site: a 5-byte jump (E9 and the displacement
 * to the target) or the processor's ideal 5-byte NOP.  Before rewriting,
 * the site must hold what the key's previous state left there; anything
 * else means the table and the text disagree, and the kernel stops.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/jump_label.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/text-patching.h>

KOVRA_BEGIN_DECLS

enum jlstate {
	JL_STATE_START = 0,
	JL_STATE_NO_UPDATE = 1,
	JL_STATE_UPDATE = 2,
};

static enum jlstate jlstate;

static const u8 default_nop[JUMP_LABEL_NOP_SIZE] = { STATIC_KEY_INIT_NOP };

static __noreturn void bug_at(const u8 *ip, int line)
{
	pr_warn("Unexpected op at %pS [%p] (%02x %02x %02x %02x %02x) %s:%d\n", ip, ip, ip[0],
		ip[1], ip[2], ip[3], ip[4], "arch/x86/kernel/jump_label", line);
	BUG();
}

static void make_jump(u8 code[JUMP_LABEL_NOP_SIZE], const struct jump_entry *entry)
{
	s32 offset = (s32)(entry->target - (entry->code + JUMP_LABEL_NOP_SIZE));

	code[0] = 0xe9;
	memcpy(code + 1, &offset, sizeof(offset));
}

/* The new bytes of a site, after checking what it holds now.  With init
 * the site must still hold the NOP it was built with. */
static void jump_label_code(const struct jump_entry *entry, enum jump_label_type type, bool init,
			    u8 code[JUMP_LABEL_NOP_SIZE])
{
	const u8 *site = (const u8 *)(unsigned long)entry->code;
	const u8 *ideal_nop = ideal_nops[NOP_ATOMIC5];

	if (init) {
		if (memcmp(site, default_nop, JUMP_LABEL_NOP_SIZE))
			bug_at(site, __LINE__);
	} else if (type == JUMP_LABEL_JMP) {
		if (memcmp(site, ideal_nop, JUMP_LABEL_NOP_SIZE))
			bug_at(site, __LINE__);
	} else {
		make_jump(code, entry);
		if (memcmp(site, code, JUMP_LABEL_NOP_SIZE))
			bug_at(site, __LINE__);
	}

	if (type == JUMP_LABEL_JMP)
		make_jump(code, entry);
	else
		memcpy(code, ideal_nop, JUMP_LABEL_NOP_SIZE);
}

/* A CPU that meets the breakpoint meanwhile goes on after the site. */
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
{
	u8 code[JUMP_LABEL_NOP_SIZE];
	void *site = (void *)(unsigned long)entry->code;

	get_online_cpus();
	mutex_lock(&text_mutex);
	jump_label_code(entry, type, false, code);
	text_poke_bp(site, code, JUMP_LABEL_NOP_SIZE, (u8 *)site + JUMP_LABEL_NOP_SIZE);
	mutex_unlock(&text_mutex);
	put_online_cpus();
}

/* Start-up and module load: the code does not run yet.  When the ideal
 * NOP is the one sites are built with, there is nothing to write. */
void arch_jump_label_transform_static(struct jump_entry *entry,
						       enum jump_label_type type)
{
	u8 code[JUMP_LABEL_NOP_SIZE];

	if (jlstate == JL_STATE_START) {
		if (memcmp(ideal_nops[NOP_ATOMIC5], default_nop, JUMP_LABEL_NOP_SIZE))
			jlstate = JL_STATE_UPDATE;
		else
			jlstate = JL_STATE_NO_UPDATE;
	}
	if (jlstate != JL_STATE_UPDATE)
		return;

	jump_label_code(entry, type, true, code);
	text_poke_early((void *)(unsigned long)entry->code, code, JUMP_LABEL_NOP_SIZE);
}

KOVRA_END_DECLS
