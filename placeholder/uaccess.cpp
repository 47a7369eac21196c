/* User-memory access: not built yet.  No user memory is mapped anywhere,
 * so every user load fails as a fault would, and the address limit is the
 * ordinary one of a 64-bit user task. */
#include <kovra/uaccess.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

/* Nothing can be copied: the whole length is left uncopied. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		((unsigned char *)to)[i] = 0;
	return n;
}

unsigned long user_addr_max(void)
{
	return 0x7ffffffff000UL;
}

void user_access_begin(void)
{
}

void user_access_end(void)
{
}

int unsafe_get_user_ulong(unsigned long *val, const void __user *ptr)
{
	*val = 0;
	return -EFAULT;
}

int unsafe_get_user_u8(unsigned char *val, const void __user *ptr)
{
	*val = 0;
	return -EFAULT;
}

KOVRA_END_DECLS
