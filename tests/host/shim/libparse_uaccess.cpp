/* Host stand-in for the user-copy routine: "user memory" is host memory,
 * except one address that tests mark as unreadable.  The length of the last
 * copy is recorded so that tests can see how much a caller asked for. */
#include <kovra/uaccess.h>
#include <string.h>

namespace kovra {

const void *libparse_fault_user_ptr;
unsigned long libparse_last_copy_len;

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	libparse_last_copy_len = n;
	if (from == libparse_fault_user_ptr) {
		::memset(to, 0, n);
		return n;
	}
	::memcpy(to, from, n);
	return 0;
}

} // namespace kovra
