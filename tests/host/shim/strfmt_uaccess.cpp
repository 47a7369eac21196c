/* Host stand-in for the user-access primitives.  "User memory" is ordinary
 * host memory; the address limit is a variable, and loads that reach at or
 * beyond strfmt_user_fault_from fail as a fault would.  Loads made outside
 * an open access window are counted, so tests can see that the window was
 * opened. */
#include <kovra/uaccess.h>
#include <kovra/errno.h>
#include <string.h>

namespace kovra {

unsigned long strfmt_user_limit = ~0UL;
unsigned long strfmt_user_fault_from = ~0UL;
int strfmt_user_window_open;
int strfmt_user_loads_outside_window;
int strfmt_user_word_faults;
const void *strfmt_checked_ptr;
unsigned long strfmt_checked_len;

unsigned long user_addr_max(void) { return strfmt_user_limit; }
void user_access_begin(void) { strfmt_user_window_open++; }
void user_access_end(void) { strfmt_user_window_open--; }

static bool user_load_ok(const void *ptr, unsigned long n)
{
	if (strfmt_user_window_open <= 0)
		strfmt_user_loads_outside_window++;
	return (unsigned long)ptr + n <= strfmt_user_fault_from;
}

int unsafe_get_user_ulong(unsigned long *val, const void __user *ptr)
{
	if (!user_load_ok(ptr, sizeof(*val))) {
		strfmt_user_word_faults++;
		*val = 0;
		return -EFAULT;
	}
	::memcpy(val, ptr, sizeof(*val));
	return 0;
}

int unsafe_get_user_u8(unsigned char *val, const void __user *ptr)
{
	if (!user_load_ok(ptr, 1)) {
		*val = 0;
		return -EFAULT;
	}
	*val = *(const unsigned char *)ptr;
	return 0;
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	strfmt_checked_ptr = ptr;
	strfmt_checked_len = n;
}

} // namespace kovra
