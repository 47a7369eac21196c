/* Physical memory and kernel allocators: the parts that are not built yet.
 *
 * The buffer duplicator allocates from kmalloc.
 */
#include <kovra/kernel.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *buf = (char *)kmalloc(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

KOVRA_END_DECLS
