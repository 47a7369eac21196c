/* Tests and changes of processor capability bits.
 *
 * A bit is word * 32 + bit in the x86_capability words of a cpuinfo_x86
 * record; words 0 to NCAPINTS - 1 hold capabilities, the word after them
 * the bugs.  boot_cpu_has() reads the boot processor's record each time;
 * static_cpu_has() is patched at boot into a plain jump or fall-through, so
 * it costs nothing on hot paths and is right even before the patching (it
 * then tests the record, like boot_cpu_has()).
 */
#ifndef ASM_X86_CPUFEATURE_H
#define ASM_X86_CPUFEATURE_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/percpu.h>
#include <asm/cpufeatures.h>
#include <asm/processor.h>

static_assert(sizeof(((struct cpuinfo_x86 *)0)->x86_capability) == (NCAPINTS + NBUGINTS) * 4,
	      "capability words and bug word");

KOVRA_BEGIN_DECLS
/* Bits cleared or forced at set-up: every processor identified later
 * reports them the same way as the boot processor. */
extern u32 cpu_caps_cleared[NCAPINTS];
extern u32 cpu_caps_set[NCAPINTS];
/* Each CPU's own identification record. */
DECLARE_PER_CPU_READ_MOSTLY(struct cpuinfo_x86, cpu_info);

/* Printable names of the capability bits, the bug bits (bug n is
 * capability bit NCAPINTS * 32 + n) and the x86_power bits; null for a
 * bit that has none. */
extern const char *const x86_cap_flags[NCAPINTS * 32];
extern const char *const x86_bug_flags[NBUGINTS * 32];
extern const char *const x86_power_flags[32];

void setup_clear_cpu_cap(unsigned int bit);
void setup_force_cpu_cap(unsigned int bit);

static inline bool test_cpu_cap(const struct cpuinfo_x86 *c, unsigned int bit)
{
	return (__atomic_load_n(&c->x86_capability[bit / 32], __ATOMIC_RELAXED) >> (bit % 32)) & 1;
}

static inline void set_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	__atomic_fetch_or(&c->x86_capability[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

static inline void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	__atomic_fetch_and(&c->x86_capability[bit / 32], ~(1u << (bit % 32)), __ATOMIC_RELAXED);
}

#define cpu_data(cpu)		per_cpu(cpu_info, cpu)

#define cpu_has(c, bit)		test_cpu_cap(c, bit)
#define boot_cpu_has(bit)	cpu_has(&boot_cpu_data, bit)
#define cpu_has_bug(c, bit)	cpu_has(c, bit)
#define boot_cpu_has_bug(bit)	cpu_has_bug(&boot_cpu_data, bit)

/*
 * The site is a 5-byte jump to a test of the record kept out of line (in
 * .altinstr_aux).  Two alternative records follow: the first, for the
 * always-present bit, turns the site into a jump to the "no" label; the
 * second, for the bit itself, has an empty replacement and so turns the
 * site into NOPs that fall through to the "yes" label.  Records apply in
 * order, so with the bit present the second one wins.
 */
static __always_inline bool _static_cpu_has(u16 bit)
{
	__asm__ goto(
		"7740:\n\t"
		"jmp 7746f\n"
		"7741:\n\t"
		".skip -(((7745f-7744f) - (7741b-7740b)) > 0) * ((7745f-7744f) - (7741b-7740b)),0x90\n"
		"7742:\n\t"
		".pushsection .altinstructions,\"a\"\n\t"
		".long 7740b - .\n\t"
		".long 7744f - .\n\t"
		".word %c[always]\n\t"
		".byte 7742b - 7740b\n\t"
		".byte 7745f - 7744f\n\t"
		".byte 7742b - 7741b\n\t"
		".long 7740b - .\n\t"
		".long 0\n\t"
		".word %c[feature]\n\t"
		".byte 7742b - 7740b\n\t"
		".byte 0\n\t"
		".byte 0\n\t"
		".popsection\n\t"
		".pushsection .altinstr_replacement,\"ax\"\n"
		"7744:\n\t"
		"jmp %l[t_no]\n"
		"7745:\n\t"
		".popsection\n\t"
		".pushsection .altinstr_aux,\"ax\"\n"
		"7746:\n\t"
		"testb %[bitmask], %[cap_byte]\n\t"
		"jnz %l[t_yes]\n\t"
		"jmp %l[t_no]\n\t"
		".popsection\n"
		: : [feature] "i"(bit), [always] "i"(X86_FEATURE_ALWAYS),
		    [bitmask] "i"(1 << (bit & 7)),
		    [cap_byte] "m"(((const u8 *)boot_cpu_data.x86_capability)[bit >> 3])
		: : t_yes, t_no);
t_yes:
	return true;
t_no:
	return false;
}
KOVRA_END_DECLS

/* The bit must be a compile-time constant. */
#define static_cpu_has(bit)	_static_cpu_has(bit)
#define static_cpu_has_bug(bit)	static_cpu_has(bit)

#endif
