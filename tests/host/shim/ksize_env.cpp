/* ksize for objects of the malloc-backed allocator stand-in: what the
 * host says is usable (AddressSanitizer reports the size asked for). */
#include <kovra/slab.h>
#include <malloc.h>

namespace kovra {

size_t ksize(const void *p)
{
	return p ? ::malloc_usable_size(const_cast<void *>(p)) : 0;
}

} // namespace kovra
