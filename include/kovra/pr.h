/* Persistent reservations: what a disk driver offers for them. */
#ifndef KOVRA_PR_H
#define KOVRA_PR_H

#include <kovra/types.h>

struct block_device;

/* Keys and types are the caller's, passed on unchanged. */
struct pr_ops {
	int (*pr_register)(struct block_device *bdev, u64 old_key, u64 new_key, u32 flags);
	int (*pr_reserve)(struct block_device *bdev, u64 key, u32 type, u32 flags);
	int (*pr_release)(struct block_device *bdev, u64 key, u32 type);
	int (*pr_preempt)(struct block_device *bdev, u64 old_key, u64 new_key, u32 type,
			  bool abort);
	int (*pr_clear)(struct block_device *bdev, u64 key);
};

#endif
