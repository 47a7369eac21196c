/* The size of a completion ring.  Kept apart from the rest of the
 * asynchronous I/O code because it is plain arithmetic, checked on the
 * host. */
#include <kovra/aio.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

int aio_ring_geometry(unsigned int nr_events, unsigned int possible_cpus, unsigned long max_nr,
		      struct aio_geometry *geo)
{
	const u64 per_page = 4096 / sizeof(struct io_event);
	u64 cpu_slots = 4 * (u64)(possible_cpus ? possible_cpus : 1);
	u64 n;
	u64 pages;

	if (!nr_events)
		return -EINVAL;
	/* Slots parked in per-CPU caches must not cut into what the caller
	 * asked for: reserve room for them, then double. */
	n = nr_events > cpu_slots ? nr_events : cpu_slots;
	n *= 2;
	if (n > AIO_MAX_SLOTS)
		return -EINVAL;
	if (n > 2 * (u64)max_nr)
		return -EAGAIN;
	/* Two spare slots: one keeps a full ring apart from an empty one. */
	pages = (sizeof(struct aio_ring) + sizeof(struct io_event) * (n + 2) + 4095) / 4096;
	geo->max_reqs = (unsigned int)n;
	geo->nr_pages = (unsigned int)pages;
	geo->nr_events = (unsigned int)(pages * per_page - 1);
	geo->req_batch = (unsigned int)((geo->nr_events - 1) / cpu_slots);
	if (!geo->req_batch)
		geo->req_batch = 1;
	return 0;
}

KOVRA_END_DECLS
