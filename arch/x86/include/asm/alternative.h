/* Records of the alternative instruction sequences (see alternative-asm.h
 * for how the build emits them). */
#ifndef ASM_X86_ALTERNATIVE_H
#define ASM_X86_ALTERNATIVE_H

#include <kovra/types.h>
#include <kovra/compiler.h>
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

struct module;
struct paravirt_patch_site;

KOVRA_BEGIN_DECLS
/* The image's table, gathered by the linker. */
extern struct alt_instr __alt_instructions[], __alt_instructions_end[];
/* The image's LOCK-prefix locations, each relative to its own entry. */
extern s32 __smp_locks[], __smp_locks_end[];

/* Boot options. */
extern int debug_alternative;
extern int noreplace_smp;
extern int noreplace_paravirt;
/* 1 once the boot pass has chosen every variant. */
extern int alternatives_patched;
/* LOCK prefixes are currently replaced by DS overrides. */
extern bool uniproc_patched;

void arch_init_ideal_nops(void);
void alternative_instructions(void);
void apply_alternatives(struct alt_instr *start, struct alt_instr *end);
void apply_paravirt(struct paravirt_patch_site *start, struct paravirt_patch_site *end);
void alternatives_smp_module_add(struct module *mod, const char *name, void *locks,
				 void *locks_end, void *text, void *text_end);
void alternatives_smp_module_del(struct module *mod);
void alternatives_enable_smp(void);
int alternatives_text_reserved(void *start, void *end);
KOVRA_END_DECLS

/*
 * A LOCK prefix whose address goes to .smp_locks, so that it can be turned
 * into a DS override while only one processor runs.
 */
#define LOCK_PREFIX_HERE						\
	".pushsection .smp_locks,\"a\"\n"				\
	".balign 4\n"							\
	".long 671f - .\n"						\
	".popsection\n"						\
	"671:"

#define LOCK_PREFIX LOCK_PREFIX_HERE "\n\tlock; "

/*
 * The same records from C++ inline assembly.  ALTERNATIVE() builds the text
 * of a site: the generic instructions, padded with 0x90 up to the length of
 * the longest replacement, one record per replacement in .altinstructions,
 * and the replacements in .altinstr_replacement.  Instructions inside one
 * string are separated by newlines or ';'.  The labels 6610-6619 are
 * reserved to these macros.
 */
#define __ALT_SLEN		"6611b-6610b"
#define __ALT_RLEN(n)		"6615" #n "f-6614" #n "f"
#define __ALT_PAD(rlen, slen)						\
	".skip -(((" rlen ")-(" slen ")) > 0) * ((" rlen ")-(" slen ")),0x90\n"

#define __ALT_RECORD(feature, n)					\
	" .long 6610b - .\n"						\
	" .long 6614" #n "f - .\n"					\
	" .word " __stringify(feature) "\n"				\
	" .byte 6613b-6610b\n"						\
	" .byte " __ALT_RLEN(n) "\n"					\
	" .byte 6613b-6611b\n"

#define __ALT_REPLACEMENT(newinstr, n)					\
	"6614" #n ":\n\t" newinstr "\n6615" #n ":\n"

#define ALTERNATIVE(oldinstr, newinstr, feature)			\
	"6610:\n\t" oldinstr "\n6611:\n"				\
	__ALT_PAD(__ALT_RLEN(1), __ALT_SLEN)				\
	"6613:\n"							\
	".pushsection .altinstructions,\"a\"\n"			\
	__ALT_RECORD(feature, 1)					\
	".popsection\n"						\
	".pushsection .altinstr_replacement,\"ax\"\n"		\
	__ALT_REPLACEMENT(newinstr, 1)					\
	".popsection\n"

/* Two replacements: feature2's record follows, so it wins when both apply. */
#define ALTERNATIVE_2(oldinstr, newinstr1, feature1, newinstr2, feature2) \
	"6610:\n\t" oldinstr "\n6611:\n"				\
	__ALT_PAD(__ALT_RLEN(1), __ALT_SLEN)				\
	"6612:\n"							\
	__ALT_PAD(__ALT_RLEN(2), "6612b-6610b")				\
	"6613:\n"							\
	".pushsection .altinstructions,\"a\"\n"			\
	__ALT_RECORD(feature1, 1)					\
	__ALT_RECORD(feature2, 2)					\
	".popsection\n"						\
	".pushsection .altinstr_replacement,\"ax\"\n"		\
	__ALT_REPLACEMENT(newinstr1, 1)					\
	__ALT_REPLACEMENT(newinstr2, 2)					\
	".popsection\n"

/* A site with no operands. */
#define alternative(oldinstr, newinstr, feature)			\
	__asm__ __volatile__(ALTERNATIVE(oldinstr, newinstr, feature) ::: "memory")

#define alternative_2(oldinstr, newinstr1, feature1, newinstr2, feature2) \
	__asm__ __volatile__(ALTERNATIVE_2(oldinstr, newinstr1, feature1, newinstr2, feature2) ::: "memory")

/* Inputs only; the operands must suit both forms. */
#define alternative_input(oldinstr, newinstr, feature, input...)	\
	__asm__ __volatile__(ALTERNATIVE(oldinstr, newinstr, feature) : : "i"(0), ## input)

/* Inputs and outputs. */
#define alternative_io(oldinstr, newinstr, feature, output, input...)	\
	__asm__ __volatile__(ALTERNATIVE(oldinstr, newinstr, feature) : output : "i"(0), ## input)

/* A call of one of two functions; a replacement CALL keeps its target when
 * it is copied to the site. */
#define alternative_call(oldfunc, newfunc, feature, output, input...)	\
	__asm__ __volatile__(ALTERNATIVE("call %P[old]", "call %P[new]", feature) \
			     : output : [old] "i"(oldfunc), [new] "i"(newfunc), ## input)

#endif
