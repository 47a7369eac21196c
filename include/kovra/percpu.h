/* Per-CPU variables: linked at offset 0 of the per-CPU template, reached
 * through the GS base, which points at the running CPU's copy. */
#ifndef KOVRA_PERCPU_H
#define KOVRA_PERCPU_H

#include <kovra/types.h>

#ifndef KOVRA_HOST
#define PER_CPU_SECTION(sec) __section(".data..percpu" sec)
#else
#define PER_CPU_SECTION(sec)
#endif

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name
#define DEFINE_PER_CPU(type, name) PER_CPU_SECTION("") __typeof__(type) name
#define DEFINE_PER_CPU_FIRST(type, name) PER_CPU_SECTION("..first") __typeof__(type) name
#define DEFINE_PER_CPU_PAGE_ALIGNED(type, name) \
	PER_CPU_SECTION("..page_aligned") __aligned(4096) __typeof__(type) name
#define DEFINE_PER_CPU_READ_MOSTLY(type, name) PER_CPU_SECTION("..read_mostly") __typeof__(type) name
#define DEFINE_PER_CPU_SHARED_ALIGNED(type, name) \
	PER_CPU_SECTION("..shared_aligned") __aligned(64) __typeof__(type) name
#define DECLARE_PER_CPU_PAGE_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DECLARE_PER_CPU_READ_MOSTLY(type, name) DECLARE_PER_CPU(type, name)
#define DECLARE_PER_CPU_SHARED_ALIGNED(type, name) DECLARE_PER_CPU(type, name)

#define NR_CPUS 512

KOVRA_BEGIN_DECLS
/* Offset of each CPU's copy from the template; the boot CPU starts on the
 * template itself. */
extern unsigned long __per_cpu_offset[NR_CPUS];
KOVRA_END_DECLS
KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(unsigned long, this_cpu_off);
DECLARE_PER_CPU(int, cpu_number);
KOVRA_END_DECLS

/* ------------------------------------------------ the per-CPU allocator */

/* First-chunk room for the static per-CPU data of modules. */
#define PERCPU_MODULE_RESERVE		(8 << 10)
/* Smallest unit, and the largest area one allocation may ask for. */
#define PCPU_MIN_UNIT_SIZE		(32 << 10)
/* Dynamic space the first chunk always has. */
#define PERCPU_DYNAMIC_EARLY_SIZE	(12 << 10)
/* A unit of a layout that no CPU uses. */
#define PCPU_UNIT_UNUSED		NR_CPUS

/* Units of one allocation group, placed back to back from base_offset. */
struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;	/* from the chunk base */
	unsigned int *cpu_map;		/* CPU of each unit, or PCPU_UNIT_UNUSED */
};

/* The boot-time layout of the first chunk.  The CPU maps of all groups
 * follow the record in the same allocation. */
struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;	/* one allocation: alloc_size / unit_size units */
	size_t __ai_size;	/* bytes of this allocation */
	int nr_groups;
	struct pcpu_group_info groups[];
};

enum pcpu_fc {
	PCPU_FC_AUTO,
	PCPU_FC_EMBED,
	PCPU_FC_PAGE,
	PCPU_FC_NR,
};

/* NUMA distance between two CPUs; 10 is local. */
typedef int (*pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);
/* Boot memory near a CPU, or null. */
typedef void *(*pcpu_fc_alloc_fn_t)(unsigned int cpu, size_t size, size_t align);
typedef void (*pcpu_fc_free_fn_t)(void *ptr, size_t size);
/* Make sure the page tables for an address exist. */
typedef void (*pcpu_fc_populate_pte_fn_t)(unsigned long addr);

KOVRA_BEGIN_DECLS
extern const char *const pcpu_fc_names[PCPU_FC_NR];
extern enum pcpu_fc pcpu_chosen_fc;
/* The first chunk's base, and each CPU's unit offset from it. */
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size,
					      size_t atom_size,
					      pcpu_fc_cpu_distance_fn_t cpu_distance_fn);
int pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
[[nodiscard]] int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
					 pcpu_fc_cpu_distance_fn_t cpu_distance_fn,
					 pcpu_fc_alloc_fn_t alloc_fn, pcpu_fc_free_fn_t free_fn);
[[nodiscard]] int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_alloc_fn_t alloc_fn,
					pcpu_fc_free_fn_t free_fn,
					pcpu_fc_populate_pte_fn_t populate_pte_fn);
void percpu_init_late(void);

/* Per-CPU pointers: offsets that per_cpu_ptr turns into each CPU's copy.
 * The memory comes zeroed; null on failure. */
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void *ptr);

bool is_kernel_percpu_address(unsigned long addr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
KOVRA_END_DECLS

#define alloc_percpu_gfp(type, gfp) \
	((type *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), gfp))
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), __alignof__(type)))

#ifndef KOVRA_HOST

template <typename T>
static __always_inline T percpu_read_gs(const T *var)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	T v;
	__asm__ __volatile__("mov %%gs:%P1, %0" : "=r"(v) : "m"(*var));
	return v;
}

template <typename T, typename V>
static __always_inline void percpu_write_gs(T *var, V val)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	T v = (T)val;
	/* The size suffix comes from the variable, since a constant operand
	 * has no size of its own. */
	if constexpr (sizeof(T) == 1)
		__asm__ __volatile__("movb %1, %%gs:%P0" : "+m"(*var) : "qi"(v));
	else if constexpr (sizeof(T) == 2)
		__asm__ __volatile__("movw %1, %%gs:%P0" : "+m"(*var) : "ri"(v));
	else if constexpr (sizeof(T) == 4)
		__asm__ __volatile__("movl %1, %%gs:%P0" : "+m"(*var) : "ri"(v));
	else
		__asm__ __volatile__("movq %1, %%gs:%P0" : "+m"(*var) : "re"(v));
}

/* One instruction on this CPU's copy: an interrupt on this CPU sees the
 * change done or not done, never half done. */
template <typename T, typename V>
static __always_inline void percpu_add_gs(T *var, V val)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	T v = (T)val;
	if constexpr (sizeof(T) == 1)
		__asm__ __volatile__("addb %1, %%gs:%P0" : "+m"(*var) : "qi"(v) : "cc");
	else if constexpr (sizeof(T) == 2)
		__asm__ __volatile__("addw %1, %%gs:%P0" : "+m"(*var) : "ri"(v) : "cc");
	else if constexpr (sizeof(T) == 4)
		__asm__ __volatile__("addl %1, %%gs:%P0" : "+m"(*var) : "ri"(v) : "cc");
	else
		__asm__ __volatile__("addq %1, %%gs:%P0" : "+m"(*var) : "re"(v) : "cc");
}

#define this_cpu_read(var)        percpu_read_gs(&(var))
#define this_cpu_write(var, val)  percpu_write_gs(&(var), (val))
#define __this_cpu_read(var)      this_cpu_read(var)
#define __this_cpu_write(var, val) this_cpu_write(var, val)
#define raw_cpu_read(var)         this_cpu_read(var)
#define raw_cpu_write(var, val)   this_cpu_write(var, val)
#define this_cpu_add(var, val)    percpu_add_gs(&(var), (val))

#define per_cpu_offset(cpu) (__per_cpu_offset[cpu])
#define per_cpu_ptr(ptr, cpu) \
	((__typeof__(ptr))((unsigned long)(ptr) + per_cpu_offset(cpu)))
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), cpu))
#define this_cpu_ptr(ptr) \
	((__typeof__(ptr))((unsigned long)(ptr) + this_cpu_read(this_cpu_off)))
#define raw_cpu_ptr(ptr) this_cpu_ptr(ptr)
#define smp_processor_id() (this_cpu_read(cpu_number))
#define raw_smp_processor_id() smp_processor_id()

#else /* host: one CPU, the variable itself */

#define this_cpu_read(var)        (var)
#define this_cpu_write(var, val)  ((var) = (val))
#define __this_cpu_read(var)      (var)
#define __this_cpu_write(var, val) ((var) = (val))
#define raw_cpu_read(var)         (var)
#define raw_cpu_write(var, val)   ((var) = (val))
#define this_cpu_add(var, val)    ((void)((var) += (val)))
#define per_cpu_ptr(ptr, cpu)     ((void)(cpu), (ptr))
#define per_cpu(var, cpu)         (*per_cpu_ptr(&(var), cpu))
#define this_cpu_ptr(ptr)         (ptr)
#define raw_cpu_ptr(ptr)          (ptr)
#define smp_processor_id()        0
#define raw_smp_processor_id()    0

#endif

#define this_cpu_sub(var, val)    this_cpu_add(var, -(__typeof__(var))(val))
#define this_cpu_inc(var)         this_cpu_add(var, 1)
#define this_cpu_dec(var)         this_cpu_sub(var, 1)
#define __this_cpu_add(var, val)  this_cpu_add(var, val)
#define __this_cpu_sub(var, val)  this_cpu_sub(var, val)

#endif
