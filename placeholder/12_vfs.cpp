/* Virtual file system core: the parts that are not built yet. */
#include <kovra/kernel.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

/* The old 16-bit device number: major in the high byte. */
unsigned long old_decode_dev(u16 val)
{
	return ((unsigned long)((val >> 8) & 255) << 20) | (val & 255);
}

KOVRA_END_DECLS
