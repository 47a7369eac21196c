/* Host stand-ins for the packet-buffer tests: the general allocator with
 * the image's size classes (so that ksize and the tailroom it gives are
 * the image's), counting object caches, a settable real-time clock and
 * counters of what the buffers report to the layers around them. */
#ifndef HOST_SKB_ENV_H
#define HOST_SKB_ENV_H

#include <kovra/types.h>

namespace kovra {

struct skb_host_state {
	long kmalloc_live;	/* general-allocator objects not freed */
	long cache_live;	/* cache objects not freed */
	long bulk_freed;	/* objects given back through the bulk free */
	int fail_kmalloc;	/* the next n general allocations fail */
	int csum_faults;	/* receive checksum faults reported */
	s64 real_ns;		/* the real-time clock */
};

extern skb_host_state skb_host;

void skb_host_reset();
/* The size class a request of size bytes lands in. */
size_t skb_host_class(size_t size);

} // namespace kovra

#endif
