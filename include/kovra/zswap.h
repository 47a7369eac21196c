/* zswap: the compressed swap cache, a frontswap back end that keeps
 * compressed copies of swapped pages in a bounded pool and writes the
 * oldest back to their slots when the pool is full. */
#ifndef KOVRA_ZSWAP_H
#define KOVRA_ZSWAP_H

#include <kovra/types.h>
#include <kovra/atomic.h>

KOVRA_BEGIN_DECLS
/* The parameters "zswap.enabled" and "zswap.max_pool_percent". */
extern bool zswap_enabled;
extern unsigned int zswap_max_pool_percent;
/* Start-up failed: zswap can never be enabled. */
extern bool zswap_init_failed;

/* Statistics (also in debugfs "zswap"). */
extern u64 zswap_pool_total_size;
extern atomic_t zswap_stored_pages;
extern u64 zswap_pool_limit_hit;
extern u64 zswap_written_back_pages;
extern u64 zswap_reject_reclaim_fail;
extern u64 zswap_reject_alloc_fail;
extern u64 zswap_reject_kmemcache_fail;
extern u64 zswap_reject_compress_poor;
extern u64 zswap_duplicate_entry;
KOVRA_END_DECLS

#endif
