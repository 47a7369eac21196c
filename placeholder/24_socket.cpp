/* Socket layer and socket buffers: the parts that are not built yet.
 *
 * Sockets: not built yet. No socket exists, so none may use the emergency
 * memory reserves. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

bool sk_memalloc_socks(void)
{
	return false;
}

KOVRA_END_DECLS
