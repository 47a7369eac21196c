/* The reassembly memory account and limits of one namespace for one IP
 * family, kept in the namespace's state of that family (the queue core
 * is in inet_frag.h). */
#ifndef KOVRA_NETNS_FRAGS_H
#define KOVRA_NETNS_FRAGS_H

#include <kovra/percpu_counter.h>

struct netns_frags {
	struct percpu_counter mem;	/* bytes charged: queues and their buffers */
	int timeout;			/* ticks */
	int high_thresh;
	int low_thresh;
	int max_dist;
};

#endif
