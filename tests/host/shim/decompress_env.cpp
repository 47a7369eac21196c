/* Host stand-ins for the decompressor tests: vmalloc from the host's
 * allocator, failing on request. */
#include <decompress_env.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <stdlib.h>

namespace kovra {

bool decompress_vmalloc_fails;

void *vmalloc(unsigned long size)
{
	return decompress_vmalloc_fails ? nullptr : ::malloc(size);
}

void vfree(const void *addr) { ::free(const_cast<void *>(addr)); }
void kvfree(const void *addr) { ::free(const_cast<void *>(addr)); }

} // namespace kovra
