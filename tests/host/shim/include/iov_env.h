/* Host stand-ins for the I/O iterator tests: user memory that faults from
 * a chosen address on, an address limit, page pinning that hands out the
 * stand-in allocator's pages, and the vector import. */
#ifndef HOST_IOV_ENV_H
#define HOST_IOV_ENV_H

#include <string>
#include <vector>
#include <kovra/types.h>

struct page;

namespace kovra {

struct iov_host_state {
	/* User accesses at or beyond this address fault. */
	unsigned long fault_from = ~0UL;
	/* Kernel addressing in force (the limit is all ones). */
	bool kernel_ds = false;
	/* Pages get_user_pages_fast pins at most (-1: all asked for), and the
	 * arguments of its last call. */
	int gup_limit = -1;
	unsigned long gup_start;
	int gup_nr, gup_write;
	/* Addresses touched by single-byte user loads. */
	std::vector<unsigned long> touched;
	/* Net page-fault disables: must be 0 between calls. */
	int pagefault_depth;
	/* Pipe buffers released. */
	int released;
};

extern iov_host_state iov_host;
extern std::string host_log;
extern int host_warn_count;
extern char host_last_warning[512];

void iov_host_reset();

} // namespace kovra

#endif
