/* Host stand-ins for the memory-report tests. */
#ifndef HOST_POOLS_REPORT_ENV_H
#define HOST_POOLS_REPORT_ENV_H

#include <string>
#include <kovra/types.h>

namespace kovra {

struct report_host_state {
	int unreclaimable_node;
	unsigned long blockdev_pages;
};

extern report_host_state report_host;
extern std::string host_log;

} // namespace kovra

#endif
