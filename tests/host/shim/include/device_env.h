/* What the device log helpers handed the kernel log last. */
#ifndef KOVRA_HOST_DEVICE_ENV_H
#define KOVRA_HOST_DEVICE_ENV_H

#include <string>

namespace kovra {

struct host_record {
	int count;
	int level;
	bool has_dict;
	std::string dict;	/* with its inner NUL, without a final one */
	std::string text;
};

extern struct host_record host_last_record;
extern std::string host_log;
extern int host_warn_count;
extern char host_last_warning[512];

} // namespace kovra

#endif
