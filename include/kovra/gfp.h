/* Allocation flags. */
#ifndef KOVRA_GFP_H
#define KOVRA_GFP_H

#include <kovra/types.h>

#define __GFP_DMA            0x1u
#define __GFP_HIGHMEM        0x2u
#define __GFP_DMA32          0x4u
#define __GFP_MOVABLE        0x8u
#define __GFP_RECLAIMABLE    0x10u
#define __GFP_HIGH           0x20u
#define __GFP_IO             0x40u
#define __GFP_FS             0x80u
#define __GFP_COLD           0x100u
#define __GFP_NOWARN         0x200u
#define __GFP_REPEAT         0x400u
#define __GFP_NOFAIL         0x800u
#define __GFP_NORETRY        0x1000u
#define __GFP_MEMALLOC       0x2000u
#define __GFP_COMP           0x4000u
#define __GFP_ZERO           0x8000u
#define __GFP_NOMEMALLOC     0x10000u
#define __GFP_HARDWALL       0x20000u
#define __GFP_THISNODE       0x40000u
#define __GFP_ATOMIC         0x80000u
#define __GFP_ACCOUNT        0x100000u
#define __GFP_NOTRACK        0x200000u
#define __GFP_DIRECT_RECLAIM 0x400000u
#define __GFP_OTHER_NODE     0x800000u
#define __GFP_WRITE          0x1000000u
#define __GFP_KSWAPD_RECLAIM 0x2000000u
#define __GFP_RECLAIM        (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
#define __GFP_BITS_SHIFT     26
#define __GFP_BITS_MASK      ((1u << __GFP_BITS_SHIFT) - 1)

#define GFP_ATOMIC           (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL           (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT   (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT           (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO             (__GFP_RECLAIM)
#define GFP_NOFS             (__GFP_RECLAIM | __GFP_IO)
#define GFP_TEMPORARY        (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_RECLAIMABLE)
#define GFP_USER             (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_DMA              __GFP_DMA
#define GFP_DMA32            __GFP_DMA32
#define GFP_HIGHUSER         (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)
#define GFP_TRANSHUGE_LIGHT  ((GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM)
#define GFP_TRANSHUGE        (GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM)

static_assert(GFP_KERNEL == 0x24000c0);
static_assert(GFP_ATOMIC == 0x2080020);
static_assert(GFP_TRANSHUGE == 0x4342ca);

#endif
