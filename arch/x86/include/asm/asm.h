/* Assembly helpers shared by .S files and inline assembly. */
#ifndef ASM_X86_ASM_H
#define ASM_X86_ASM_H

#include <kovra/linkage.h>

/*
 * Exception-table entries: three 32-bit offsets, each taken from the field
 * itself to its target (faulting instruction, continuation, handler), so the
 * table needs no relocation at run time.  The entry is 12 bytes; the table is
 * sorted at boot, so the order of emission does not matter.
 */
#ifdef __ASSEMBLY__

# define _ASM_EXTABLE_HANDLE(from, to, handler)		\
	.pushsection "__ex_table", "a" ;		\
	.balign 4 ;					\
	.long (from) - . ;				\
	.long (to) - . ;				\
	.long (handler) - . ;				\
	.popsection

#else

# define _ASM_EXTABLE_HANDLE(from, to, handler)		\
	" .pushsection \"__ex_table\", \"a\"\n"		\
	" .balign 4\n"					\
	" .long (" #from ") - .\n"			\
	" .long (" #to ") - .\n"			\
	" .long (" #handler ") - .\n"			\
	" .popsection\n"

#endif

/* Resume at the fix-up. */
#define _ASM_EXTABLE(from, to)		_ASM_EXTABLE_HANDLE(from, to, ex_handler_default)
/* Resume at the fix-up with the trap number in the saved AX. */
#define _ASM_EXTABLE_FAULT(from, to)	_ASM_EXTABLE_HANDLE(from, to, ex_handler_fault)

#ifdef __ASSEMBLY__
/*
 * Functions that share their names with the C library's (memcpy, memset...).
 * The image defines them under their own names.  A host test links the same
 * code into a program that already has the C library's: there the names
 * stay local to the object, and the function is exported as kovra_host_NAME
 * instead, so the two never meet.
 */
# ifdef KOVRA_HOST
#  define SYM_FUNC_START(name)					\
	.p2align 4 ;						\
	.globl kovra_host_##name ;				\
	.type kovra_host_##name, @function ;			\
	.type name, @function ;					\
	kovra_host_##name: ;					\
	name:
#  define SYM_FUNC_END(name)					\
	.size name, . - name ;					\
	.size kovra_host_##name, . - name
# else
#  define SYM_FUNC_START(name)	ENTRY(name)
#  define SYM_FUNC_END(name)	ENDPROC(name)
# endif
#endif

#endif
