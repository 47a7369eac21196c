/* Copying the real-mode blob and applying its relocation list: pure
 * arithmetic on the copy, kept apart from the page-table work. */
#include <asm/realmode.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

void setup_real_mode_copy(unsigned char *base, u32 phys, const unsigned char *blob, size_t size,
			  const u32 *relocs)
{
	u16 seg = (u16)(phys >> 4);
	u32 count;

	memcpy(base, blob, size);

	/* 16-bit fields that receive the copy's real-mode segment. */
	count = *relocs++;
	while (count--)
		memcpy(base + *relocs++, &seg, sizeof(seg));

	/* 32-bit fields to which the copy's physical address is added. */
	count = *relocs++;
	while (count--) {
		u32 v;

		memcpy(&v, base + *relocs, sizeof(v));
		v += phys;
		memcpy(base + *relocs++, &v, sizeof(v));
	}
}

KOVRA_END_DECLS
