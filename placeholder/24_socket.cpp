/* Socket layer and socket buffers: the parts that are not built yet.
 *
 * Sockets: not built yet. No socket exists, so none may use the emergency
 * memory reserves. */
#include <kovra/kernel.h>
#include <kovra/jump_label.h>

KOVRA_BEGIN_DECLS

struct static_key_false memalloc_socks = STATIC_KEY_FALSE_INIT;

KOVRA_END_DECLS
