/* Resource trees: who owns which range of the physical memory address
 * space and of the I/O-port space, and how those ranges nest. */
#ifndef KOVRA_IOPORT_H
#define KOVRA_IOPORT_H

#include <kovra/types.h>

struct resource {
	resource_size_t start;
	resource_size_t end;		/* inclusive */
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

static_assert(sizeof(struct resource) == 64);
static_assert(__builtin_offsetof(struct resource, name) == 16);
static_assert(__builtin_offsetof(struct resource, desc) == 32);
static_assert(__builtin_offsetof(struct resource, child) == 56);

#define RESF_IO            0x00000100UL
#define RESF_MEM           0x00000200UL
#define RESF_IRQ           0x00000400UL
#define RESF_DMA           0x00000800UL
#define RESF_BUS           0x00001000UL
#define RESF_TYPE_MASK     0x00001f00UL
#define RESF_PREFETCH      0x00002000UL
#define RESF_READONLY      0x00004000UL
#define RESF_SIZE_ALIGNED  0x00040000UL
#define RESF_START_ALIGNED 0x00080000UL
#define RESF_MEM_64        0x00100000UL
#define RESF_WINDOW        0x00200000UL
#define RESF_MUXED         0x00400000UL
#define RESF_SYSTEM_RAM    0x01000000UL
#define RESF_DISABLED      0x10000000UL
#define RESF_UNSET         0x20000000UL
#define RESF_BUSY          0x80000000UL

enum {
	IORES_DESC_NONE = 0,
	IORES_DESC_CRASH_KERNEL = 1,
	IORES_DESC_ACPI_TABLES = 2,
	IORES_DESC_ACPI_NV_STORAGE = 3,
	IORES_DESC_PERSISTENT_MEMORY = 4,
	IORES_DESC_PERSISTENT_MEMORY_LEGACY = 5,
};

KOVRA_BEGIN_DECLS
extern struct resource iomem_resource;
extern struct resource ioport_resource;

int request_resource(struct resource *root, struct resource *new_);
int insert_resource(struct resource *parent, struct resource *new_);
/* Takes a resource out of its parent: 0, or -EINVAL when it is not in one. */
int release_resource(struct resource *old);
void insert_resource_expand_to_fit(struct resource *root, struct resource *new_);
void reserve_region_with_split(struct resource *root, resource_size_t start,
			       resource_size_t end, const char *name);
/* Narrows a candidate window of the allocator to what the platform leaves
 * free. */
void arch_remove_reservations(struct resource *avail);

/* System RAM in the memory tree: func(first frame, count, arg) for each
 * run of whole RAM pages in [start_pfn, start_pfn + nr_pages), stopping at
 * the first non-zero result, which is returned; -1 when none was called. */
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
int page_is_ram(unsigned long pfn);
/* Claims [start, start + n) of a tree for a driver, descending through
 * the windows that contain it: the new busy node, or null when any part
 * of the range is already claimed. */
struct resource *__request_region(struct resource *parent, resource_size_t start,
				  resource_size_t n, const char *name, int flags);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);
/* Whether the page holding addr lies in a busy (claimed) memory resource. */
int iomem_is_exclusive(u64 addr);
/* 0 unless [addr, addr + size) straddles a resource that is not busy. */
int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
KOVRA_END_DECLS

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

#endif
