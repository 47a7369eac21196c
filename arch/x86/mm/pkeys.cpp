/*
 * Protection-key defaults: the PKRU value new processes start with (all
 * keys but key 0 deny access), set at boot with "init_pkru=" and loaded
 * when a task's register state is reset.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <asm/cpufeature.h>
#include <asm/pkeys.h>

KOVRA_BEGIN_DECLS

u32 init_pkru_value = 0x55555554;

static u32 read_pkru(void)
{
	u32 pkru, edx;

	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return 0;
	__asm__ __volatile__(".byte 0x0f, 0x01, 0xee" : "=a"(pkru), "=d"(edx) : "c"(0));
	return pkru;
}

static void write_pkru(u32 pkru)
{
	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return;
	__asm__ __volatile__(".byte 0x0f, 0x01, 0xef" :: "a"(pkru), "c"(0), "d"(0) : "memory");
}

/*
 * Writing PKRU takes the register state out of its initial state, which
 * makes every later switch dearer: a value of 0 is not written over a 0.
 */
void copy_init_pkru_to_fpregs(void)
{
	u32 value = READ_ONCE(init_pkru_value);

	if (!value && !read_pkru())
		return;
	write_pkru(value);
}

static int __init setup_init_pkru(char *opt)
{
	unsigned int new_init_pkru;

	if (!kstrtouint(opt, 0, &new_init_pkru))
		init_pkru_value = new_init_pkru;
	return 1;
}
__setup("init_pkru=", setup_init_pkru);

KOVRA_END_DECLS
