#ifndef KOVRA_TYPES_H
#define KOVRA_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <kovra/compiler.h>
#include <kovra/linkage.h>
#include <kovra/atomic.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

typedef u16 __le16;
typedef u32 __le32;
typedef u16 __be16;
typedef u32 __be32;
#ifndef KOVRA_HOST
typedef u64 __le64;
typedef u64 __be64;
typedef long long loff_t;
#else
/* Host builds share these names with the host's own headers, which give
 * them other base types of the same width: repeat theirs. */
typedef unsigned long long __le64;
typedef unsigned long long __be64;
typedef long loff_t;
#endif

typedef long ssize_t;
typedef long off_t;
typedef long ptrdiff_t_k;
typedef unsigned long uintptr_t_k;
typedef u64 phys_addr_t;
typedef u64 resource_size_t;
typedef u64 dma_addr_t;
typedef unsigned int gfp_t;
typedef unsigned short umode_t;
typedef s64 ktime_t;

struct list_head {
	struct list_head *next, *prev;
};

struct hlist_head {
	struct hlist_node *first;
};

struct hlist_node {
	struct hlist_node *next, **pprev;
};

/* A deferred call queued for after a grace period (call_rcu). */
struct rcu_head {
	struct rcu_head *next;
	void (*func)(struct rcu_head *head);
};

#endif
