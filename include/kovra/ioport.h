/* Resource trees: who owns which range of the physical memory address
 * space and of the I/O-port space, and how those ranges nest. */
#ifndef KOVRA_IOPORT_H
#define KOVRA_IOPORT_H

#include <kovra/types.h>
#include <kovra/list.h>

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

struct device;

/* Proposes a start inside avail for size bytes aligned to align. */
typedef resource_size_t (*resource_alignf)(void *data, const struct resource *avail,
					   resource_size_t size, resource_size_t align);

/* Where allocate_resource may place a range. */
struct resource_constraint {
	resource_size_t min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

/* An element of a bus's resource list: res is __res when the entry owns it. */
struct resource_entry {
	struct list_head node;
	struct resource *res;
	resource_size_t offset;
	struct resource __res;
};

/* How a memory range relates to the top-level nodes of a kind. */
enum {
	REGION_INTERSECTS = 0,
	REGION_DISJOINT = 1,
	REGION_MIXED = 2,
};

/* Slots of the "reserve=" option. */
#define MAXRESERVE 4

KOVRA_BEGIN_DECLS
extern struct resource iomem_resource;
extern struct resource ioport_resource;

int request_resource(struct resource *root, struct resource *new_);
/* Null, or the node that new_ overlaps (root when it does not fit in root). */
struct resource *request_resource_conflict(struct resource *root, struct resource *new_);
struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_);
/* Takes a node out of its parent, its children moving up in its place. */
int remove_resource(struct resource *old);
/* The child of root starting at start, or null. */
struct resource *lookup_resource(struct resource *root, resource_size_t start);
/* Moves or resizes a node in place: 0 or -EBUSY. */
int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size);
resource_size_t resource_alignment(struct resource *res);
int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc);
/* 0: "iomem=relaxed", mapping checks never refuse. */
extern int strict_iomem_checks;
/* The "reserve=" option: up to MAXRESERVE (start, count) pairs. */
int reserve_setup(char *str);
/* Detaches every descendant of r, each rebased to start 0. */
void release_child_resources(struct resource *r);
/* Finds size bytes of free space under root within [min, max] and enters
 * new_ there (moves or resizes it when it is already in a tree). */
int allocate_resource(struct resource *root, struct resource *new_, resource_size_t size,
		      resource_size_t min, resource_size_t max, resource_size_t align,
		      resource_alignf alignf, void *alignf_data);
/* Removes [start, start + size) from a busy memory node, trimming or
 * splitting it. */
int release_mem_region_adjustable(struct resource *parent, resource_size_t start,
				  resource_size_t size);
/* Requests that are undone when the driver detaches from dev. */
struct resource *__devm_request_region(struct device *dev, struct resource *parent,
				       resource_size_t start, resource_size_t n, const char *name);
void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
			   resource_size_t n);
int devm_request_resource(struct device *dev, struct resource *root, struct resource *new_);
void devm_release_resource(struct device *dev, struct resource *new_);
/* func(start, end, arg) for each piece of [start, end] in memory nodes
 * with these flags (and desc unless IORES_DESC_NONE), at all levels; the
 * last result, -1 when nothing was found. */
int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(u64, u64, void *));
/* The same over top-level system RAM. */
int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(u64, u64, void *));
struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size);
void resource_list_free(struct list_head *head);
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

/* Whether r1 holds r2: same type, both placed. */
static inline bool resource_contains(const struct resource *r1, const struct resource *r2)
{
	if ((r1->flags & RESF_TYPE_MASK) != (r2->flags & RESF_TYPE_MASK))
		return false;
	if ((r1->flags & RESF_UNSET) || (r2->flags & RESF_UNSET))
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

#endif
