/* No module loader program on the host: every module request fails as for
 * a missing program. */
#include <kovra/kmod.h>
#include <kovra/errno.h>

namespace kovra {

int __request_module(bool wait, const char *fmt, ...) { return -ENOENT; }

} // namespace kovra
