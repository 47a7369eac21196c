/* Host stand-ins for the architecture's bulk copy and fill routines, which
 * are assembly in the image: the host C library's. */
#include <kovra/string.h>
#include <string.h>

namespace kovra {

void *memcpy(void *dst, const void *src, size_t n) { return ::memcpy(dst, src, n); }
void *memmove(void *dst, const void *src, size_t n) { return ::memmove(dst, src, n); }
void *memset(void *dst, int c, size_t n) { return ::memset(dst, c, n); }

} // namespace kovra
