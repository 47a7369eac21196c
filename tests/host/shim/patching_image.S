/* The tables a host program lacks because it is not the image: empty
 * alternatives, lock-prefix and paravirtual tables and an empty text
 * range, and a jump-label table of 16 entries that the tests fill.  The
 * names are those of the kernel's declarations in namespace kovra. */
#define SYM(name) .globl name; name:

	.data
	.balign 16
SYM(_ZN5kovra18__alt_instructionsE)
SYM(_ZN5kovra22__alt_instructions_endE)
SYM(_ZN5kovra11__smp_locksE)
SYM(_ZN5kovra15__smp_locks_endE)
SYM(_ZN5kovra18__parainstructionsE)
SYM(_ZN5kovra22__parainstructions_endE)
SYM(_ZN5kovra5_textE)
SYM(_ZN5kovra6_etextE)
	.quad 0

	.balign 16
SYM(patching_jump_table)
SYM(_ZN5kovra20__start___jump_tableE)
	.fill 16 * 24, 1, 0
SYM(_ZN5kovra19__stop___jump_tableE)

	.section .note.GNU-stack, "", @progbits
