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

#define this_cpu_read(var)        percpu_read_gs(&(var))
#define this_cpu_write(var, val)  percpu_write_gs(&(var), (val))
#define __this_cpu_read(var)      this_cpu_read(var)
#define __this_cpu_write(var, val) this_cpu_write(var, val)
#define raw_cpu_read(var)         this_cpu_read(var)
#define raw_cpu_write(var, val)   this_cpu_write(var, val)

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
#define per_cpu_ptr(ptr, cpu)     ((void)(cpu), (ptr))
#define per_cpu(var, cpu)         (*per_cpu_ptr(&(var), cpu))
#define this_cpu_ptr(ptr)         (ptr)
#define raw_cpu_ptr(ptr)          (ptr)
#define smp_processor_id()        0
#define raw_smp_processor_id()    0

#endif

#endif
