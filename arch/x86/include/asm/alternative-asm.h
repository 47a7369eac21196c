/*
 * Alternative instruction sequences chosen by processor capability.
 *
 * A patch site is assembled with its generic code in place, so the image
 * runs correctly before anything is patched.  Each variant goes to
 * .altinstr_replacement and is described by one alt_instr record in
 * .altinstructions:
 *
 *	offset 0  s32 instr_offset	site minus the address of this field
 *	offset 4  s32 repl_offset	replacement minus the address of this field
 *	offset 8  u16 cpuid		capability bit, word * 32 + bit
 *	offset 10 u8  instrlen		site length, padding included
 *	offset 11 u8  replacementlen	replacement length, never above instrlen
 *	offset 12 u8  padlen		single-byte NOPs (0x90) appended to the site
 *
 * When the replacement is longer than the generic code, the site is padded
 * with 0x90 so that every variant fits; the patcher may turn that padding
 * into longer NOPs.  A site with several records takes the replacement of the
 * last record whose capability is present.
 */
#ifndef ASM_X86_ALTERNATIVE_ASM_H
#define ASM_X86_ALTERNATIVE_ASM_H

#define ALT_INSTR_SIZE		13
/* Capability and bug words together: 19 words of 32 bits. */
#define ALT_CPUID_LIMIT		608

#ifdef __ASSEMBLY__

/* gas evaluates a true comparison to -1, hence the negations below. */
#define ALT_POSITIVE(x)	(-((x) > 0) * (x))

.macro altinstruction_entry site, repl, feature, site_len, repl_len, pad_len
	.if (\feature) >= ALT_CPUID_LIMIT || (\feature) < 0
	.error "alternative: capability bit out of range"
	.endif
	.long \site - .
	.long \repl - .
	.word \feature
	.byte \site_len
	.byte \repl_len
	.byte \pad_len
.endm

/*
 * ALTERNATIVE "generic", "replacement", feature
 * Instructions inside one string are separated by ';'.
 */
.macro ALTERNATIVE oldinstr, newinstr, feature
.Lalt_site_\@:
	\oldinstr
.Lalt_orig_end_\@:
	.skip ALT_POSITIVE((.Lalt_r1_end_\@ - .Lalt_r1_\@) - (.Lalt_orig_end_\@ - .Lalt_site_\@)), 0x90
.Lalt_site_end_\@:
	.pushsection .altinstructions, "a"
	altinstruction_entry .Lalt_site_\@, .Lalt_r1_\@, \feature, \
		(.Lalt_site_end_\@ - .Lalt_site_\@), (.Lalt_r1_end_\@ - .Lalt_r1_\@), \
		(.Lalt_site_end_\@ - .Lalt_orig_end_\@)
	.popsection
	.pushsection .altinstr_replacement, "ax"
.Lalt_r1_\@:
	\newinstr
.Lalt_r1_end_\@:
	.popsection
.endm

/*
 * ALTERNATIVE_2 "generic", "replacement 1", feature1, "replacement 2", feature2
 * The second record follows the first, so feature2 wins when both apply.
 */
.macro ALTERNATIVE_2 oldinstr, newinstr1, feature1, newinstr2, feature2
.Lalt_site_\@:
	\oldinstr
.Lalt_orig_end_\@:
	.skip ALT_POSITIVE((.Lalt_r1_end_\@ - .Lalt_r1_\@) - (.Lalt_orig_end_\@ - .Lalt_site_\@)), 0x90
.Lalt_pad1_\@:
	.skip ALT_POSITIVE((.Lalt_r2_end_\@ - .Lalt_r2_\@) - (.Lalt_pad1_\@ - .Lalt_site_\@)), 0x90
.Lalt_site_end_\@:
	.pushsection .altinstructions, "a"
	altinstruction_entry .Lalt_site_\@, .Lalt_r1_\@, \feature1, \
		(.Lalt_site_end_\@ - .Lalt_site_\@), (.Lalt_r1_end_\@ - .Lalt_r1_\@), \
		(.Lalt_site_end_\@ - .Lalt_orig_end_\@)
	altinstruction_entry .Lalt_site_\@, .Lalt_r2_\@, \feature2, \
		(.Lalt_site_end_\@ - .Lalt_site_\@), (.Lalt_r2_end_\@ - .Lalt_r2_\@), \
		(.Lalt_site_end_\@ - .Lalt_orig_end_\@)
	.popsection
	.pushsection .altinstr_replacement, "ax"
.Lalt_r1_\@:
	\newinstr1
.Lalt_r1_end_\@:
.Lalt_r2_\@:
	\newinstr2
.Lalt_r2_end_\@:
	.popsection
.endm

#endif /* __ASSEMBLY__ */
#endif
