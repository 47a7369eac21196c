/* Records of the alternative instruction sequences (see alternative-asm.h
 * for how the build emits them). */
#ifndef ASM_X86_ALTERNATIVE_H
#define ASM_X86_ALTERNATIVE_H

#include <kovra/types.h>
#include <asm/alternative-asm.h>

struct alt_instr {
	s32 instr_offset;	/* patch site, relative to this field */
	s32 repl_offset;	/* replacement, relative to this field */
	u16 cpuid;		/* capability bit that selects the replacement */
	u8 instrlen;		/* site length, padding included */
	u8 replacementlen;	/* never above instrlen */
	u8 padlen;		/* trailing 0x90 bytes of the site */
} __packed;

static_assert(sizeof(struct alt_instr) == ALT_INSTR_SIZE);
static_assert(offsetof(struct alt_instr, instr_offset) == 0);
static_assert(offsetof(struct alt_instr, repl_offset) == 4);
static_assert(offsetof(struct alt_instr, cpuid) == 8);
static_assert(offsetof(struct alt_instr, instrlen) == 10);
static_assert(offsetof(struct alt_instr, replacementlen) == 11);
static_assert(offsetof(struct alt_instr, padlen) == 12);

static inline u8 *alt_instr_site(const struct alt_instr *a)
{
	return (u8 *)&a->instr_offset + a->instr_offset;
}

static inline u8 *alt_instr_replacement(const struct alt_instr *a)
{
	return (u8 *)&a->repl_offset + a->repl_offset;
}

KOVRA_BEGIN_DECLS
/* The image's table, gathered by the linker. */
extern struct alt_instr __alt_instructions[], __alt_instructions_end[];
KOVRA_END_DECLS

#endif
