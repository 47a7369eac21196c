/* What the statistics and watermark host stand-ins record. */
#ifndef VMSTAT_ENV_H
#define VMSTAT_ENV_H

#include <kovra/mmzone.h>

namespace kovra {
struct vmstat_host_state {
	int cpu_notifiers;
	int queued;
	unsigned long last_delay;
	int schedule_error;
	bool fail_percpu;
	int drained;
	struct zone *drained_zone;
	unsigned long free_buffer_pages;
	int parser_calls;
	int freed_pages;
	int last_freed_refcount;
	bool last_freed_reserved;
};
extern struct vmstat_host_state vmstat_host;
} // namespace kovra

#endif
