/* The family, model and stepping fields of a CPUID signature, with the
 * extended fields that the base values announce. */
#include <asm/cpu.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

unsigned int x86_family(unsigned int sig)
{
	unsigned int x86 = (sig >> 8) & 0xf;
	if (x86 == 0xf)
		x86 += (sig >> 20) & 0xff;
	return x86;
}
EXPORT_SYMBOL_GPL(x86_family);

unsigned int x86_model(unsigned int sig)
{
	unsigned int model = (sig >> 4) & 0xf;
	if (((sig >> 8) & 0xf) >= 0x6)
		model += ((sig >> 16) & 0xf) << 4;
	return model;
}
EXPORT_SYMBOL_GPL(x86_model);

unsigned int x86_stepping(unsigned int sig)
{
	return sig & 0xf;
}
EXPORT_SYMBOL_GPL(x86_stepping);

KOVRA_END_DECLS
