/* Host stand-ins for the bitmap and mask tests: the kernel's CPU masks and
 * node map (tests fill them), a predictable random source, and user memory
 * that is host memory except for one address that faults. */
#include <kovra/cpumask.h>
#include <kovra/uaccess.h>
#include <string.h>

namespace kovra {

int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];

unsigned int libds_next_random;
unsigned int get_random_int(void)
{
	return libds_next_random;
}

const char *libds_fault_user_ptr;
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	const char *src = (const char *)from;
	if (libds_fault_user_ptr && src <= libds_fault_user_ptr && libds_fault_user_ptr < src + n) {
		unsigned long ok = libds_fault_user_ptr - src;
		::memcpy(to, src, ok);
		::memset((char *)to + ok, 0, n - ok);
		return n - ok;
	}
	::memcpy(to, from, n);
	return 0;
}

} // namespace kovra
