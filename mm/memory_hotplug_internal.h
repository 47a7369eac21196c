/* The locks that hot-plug takes around node and zone spans. */
#ifndef KOVRA_MM_MEMORY_HOTPLUG_INTERNAL_H
#define KOVRA_MM_MEMORY_HOTPLUG_INTERNAL_H

#include <kovra/mmzone.h>
#include <kovra/spinlock.h>

/* The node's size lock (interrupts off) nests outside a zone's span lock. */
static inline void pgdat_resize_lock(struct pglist_data *pgdat, unsigned long *flags)
	__acquires(&pgdat->node_size_lock)
{
	spin_lock_irqsave(&pgdat->node_size_lock, *flags);
}

static inline void pgdat_resize_unlock(struct pglist_data *pgdat, unsigned long *flags)
	__releases(&pgdat->node_size_lock)
{
	spin_unlock_irqrestore(&pgdat->node_size_lock, *flags);
}

/* Writers of a zone's start and span: the count is odd while they write,
 * so that a reader without the lock sees the change and retries. */
static inline void zone_span_writelock(struct zone *zone) __acquires(&zone->span_seqlock)
{
	spin_lock(&zone->span_seqlock);
	__atomic_store_n(&zone->span_seqcount, zone->span_seqcount + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static inline void zone_span_writeunlock(struct zone *zone) __releases(&zone->span_seqlock)
{
	__atomic_store_n(&zone->span_seqcount, zone->span_seqcount + 1, __ATOMIC_RELEASE);
	spin_unlock(&zone->span_seqlock);
}

#endif
