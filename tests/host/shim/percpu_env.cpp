/* Host stand-ins for what the per-CPU allocator's core needs: a 100 KiB
 * static per-CPU section, the CPU masks and per-CPU offsets, the direct
 * map of a memblock arena, and a back end whose dynamic chunks are host
 * memory with a populated-page record, population that tests can make
 * fail, and counters of everything the core asks of it.  Queued work
 * items are only counted; tests run the background work themselves. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/workqueue.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <map>
#include <set>
#include "../../../mm/percpu-internal.h"
#include <percpu_env.h>

namespace kovra {

/* The static section: the bounds are assembler aliases on one array. */
alignas(4096) char host_percpu_section[PERCPU_HOST_STATIC_SIZE];

unsigned long __per_cpu_offset[NR_CPUS];
int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
int nr_node_ids = 1;

unsigned long page_offset_base;
unsigned long phys_base;

/* Another allocator helper's stand-ins. */
struct workqueue_struct *system_wq;

struct percpu_host percpu_host;

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	percpu_host.work_queued++;
	return true;
}

void dump_stack(void)
{
	percpu_host.stack_dumps++;
}

/* A mutex that is never contended on one thread: taking it twice is a
 * locking bug, which the tests must see rather than hang on. */
void __mutex_init(struct mutex *lock, const char *name, void *key)
{
	lock->count.set(1);
}

void mutex_lock(struct mutex *lock)
{
	if (lock->count.read() != 1) {
		fprintf(stderr, "mutex taken twice\n");
		abort();
	}
	lock->count.set(0);
}

int mutex_trylock(struct mutex *lock)
{
	if (lock->count.read() != 1)
		return 0;
	lock->count.set(0);
	return 1;
}

void mutex_unlock(struct mutex *lock)
{
	if (lock->count.read() == 1) {
		fprintf(stderr, "mutex released while free\n");
		abort();
	}
	lock->count.set(1);
}

/* ------------------------------------------------------------ back end */

void *pcpu_mem_zalloc(size_t size)
{
	if (!percpu_host.slab_available)
		return nullptr;
	percpu_host.mem_live++;
	return calloc(1, size);
}

void pcpu_mem_free(void *ptr)
{
	if (ptr)
		percpu_host.mem_live--;
	free(ptr);
}

/* The memory of each host dynamic chunk: every group's units, at the
 * group offsets from the chunk base. */
static std::map<struct pcpu_chunk *, std::pair<void *, size_t>> host_chunks;

struct pcpu_chunk *pcpu_create_chunk(void)
{
	struct pcpu_chunk *chunk;
	size_t span = 0;

	if (percpu_host.fail_create)
		return nullptr;
	chunk = pcpu_alloc_chunk();
	if (!chunk)
		return nullptr;
	for (int g = 0; g < pcpu_nr_groups; g++)
		if (pcpu_group_offsets[g] + pcpu_group_sizes[g] > span)
			span = pcpu_group_offsets[g] + pcpu_group_sizes[g];
	void *mem = mmap(nullptr, span, PROT_READ | PROT_WRITE,
			 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (mem == MAP_FAILED) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = mem;
	chunk->base_addr = mem;
	host_chunks[chunk] = { mem, span };
	percpu_host.chunks_created++;
	return chunk;
}

void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	auto it = host_chunks.find(chunk);
	if (it == host_chunks.end()) {
		fprintf(stderr, "destroying a chunk the back end never made\n");
		abort();
	}
	if (chunk->nr_populated) {
		fprintf(stderr, "destroying a chunk with populated pages\n");
		abort();
	}
	munmap(it->second.first, it->second.second);
	host_chunks.erase(it);
	pcpu_free_chunk(chunk);
	percpu_host.chunks_destroyed++;
}

/* Population records the pages; a page must not be populated twice nor
 * depopulated while unpopulated. */
static std::set<std::pair<struct pcpu_chunk *, int>> host_pages;

int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	if (percpu_host.fail_populate)
		return -ENOMEM;
	if (chunk->immutable) {
		fprintf(stderr, "populating the first chunk\n");
		abort();
	}
	for (int p = page_start; p < page_end; p++) {
		if (!host_pages.insert({ chunk, p }).second) {
			fprintf(stderr, "page %d populated twice\n", p);
			abort();
		}
	}
	percpu_host.pages_populated += page_end - page_start;
	return 0;
}

void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	for (int p = page_start; p < page_end; p++) {
		if (!host_pages.erase({ chunk, p })) {
			fprintf(stderr, "page %d depopulated while unpopulated\n", p);
			abort();
		}
	}
	percpu_host.pages_depopulated += page_end - page_start;
}

struct pcpu_chunk *pcpu_addr_to_chunk(unsigned long addr)
{
	for (auto &c : host_chunks) {
		unsigned long start = (unsigned long)c.second.first;

		if (addr < start || addr >= start + c.second.second)
			continue;
		for (int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			unsigned long off = addr - start;

			if (!cpu_possible(cpu) || off < pcpu_unit_offsets[cpu] ||
			    off >= pcpu_unit_offsets[cpu] + pcpu_unit_size)
				continue;
			if (host_pages.count({ c.first, (int)((off - pcpu_unit_offsets[cpu]) / 4096) }))
				return c.first;
		}
	}
	fprintf(stderr, "no populated chunk page at %#lx\n", addr);
	abort();
}

void percpu_host_forget_chunks(void)
{
	for (auto &c : host_chunks)
		munmap(c.second.first, c.second.second);
	host_chunks.clear();
	host_pages.clear();
}

} // namespace kovra

#define HOST_BOUNDS(start, end, array, size)                               \
	__asm__(".globl " start "\n.set " start ", " array "\n"             \
		".globl " end "\n.set " end ", " array " + " #size "\n")
#define HOST_ALIAS(name, array) __asm__(".globl " name "\n.set " name ", " array "\n")

HOST_BOUNDS("_ZN5kovra15__per_cpu_startE", "_ZN5kovra13__per_cpu_endE",
	    "_ZN5kovra19host_percpu_sectionE", 102400);
HOST_ALIAS("_ZN5kovra14__per_cpu_loadE", "_ZN5kovra19host_percpu_sectionE");
