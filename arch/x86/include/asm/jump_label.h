/* Static branch sites on x86: a 5-byte NOP or a 5-byte jump, with a
 * jump_entry record in __jump_table naming the site, its jump target and
 * its key (the key's address with the site's branch sense in bit 0). */
#ifndef ASM_X86_JUMP_LABEL_H
#define ASM_X86_JUMP_LABEL_H

#define JUMP_LABEL_NOP_SIZE	5

/* The NOP every disabled site is built with. */
#define STATIC_KEY_INIT_NOP	0x0f, 0x1f, 0x44, 0x00, 0x00
#define __STATIC_KEY_INIT_NOP	".byte 0x0f,0x1f,0x44,0x00,0x00"

#ifndef __ASSEMBLY__

#include <kovra/types.h>
#include <kovra/compiler.h>

struct static_key;

#define __JUMP_TABLE_ENTRY(site, target)				\
	".pushsection __jump_table, \"aw\"\n\t"				\
	".balign 8\n\t"							\
	".quad " site ", " target ", %c0 + %c1\n\t"			\
	".popsection\n\t"

/* Built as a NOP: false until the site is switched to its jump. */
static __always_inline bool arch_static_branch(struct static_key *key, bool branch)
{
	__asm__ goto("1:\n\t"
		     __STATIC_KEY_INIT_NOP "\n\t"
		     __JUMP_TABLE_ENTRY("1b", "%l[l_yes]")
		     : : "i"(key), "i"(branch) : : l_yes);
	return false;
l_yes:
	return true;
}

/* Built as a 5-byte jump: true until the site is switched to a NOP. */
static __always_inline bool arch_static_branch_jump(struct static_key *key, bool branch)
{
	__asm__ goto("1:\n\t"
		     ".byte 0xe9\n\t"
		     ".long %l[l_yes] - 2f\n"
		     "2:\n\t"
		     __JUMP_TABLE_ENTRY("1b", "%l[l_yes]")
		     : : "i"(key), "i"(branch) : : l_yes);
	return false;
l_yes:
	return true;
}

#endif /* __ASSEMBLY__ */
#endif
