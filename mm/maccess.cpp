/*
 * Reading and writing kernel memory that may be unmapped: the user-copy
 * routine runs with the address limit raised and page faults off, so a
 * fault is caught by the exception table and reported as -EFAULT.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/processor.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

long __probe_kernel_read(void *dst, const void *src, size_t size)
{
	mm_segment_t old_fs = get_fs();
	long ret;

	set_fs(KERNEL_DS);
	pagefault_disable();
	__check_object_size(dst, size, false);
	ret = copy_user_generic_unrolled(dst, src, size);
	pagefault_enable();
	set_fs(old_fs);
	return ret ? -EFAULT : 0;
}

long probe_kernel_read(void *dst, const void *src, size_t size)
{
	return __probe_kernel_read(dst, src, size);
}

long __probe_kernel_write(void *dst, const void *src, size_t size)
{
	mm_segment_t old_fs = get_fs();
	long ret;

	set_fs(KERNEL_DS);
	pagefault_disable();
	__check_object_size(src, size, true);
	ret = copy_user_generic_unrolled(dst, src, size);
	pagefault_enable();
	set_fs(old_fs);
	return ret ? -EFAULT : 0;
}

long probe_kernel_write(void *dst, const void *src, size_t size)
{
	return __probe_kernel_write(dst, src, size);
}

/* Each byte is a fetch of its own, so the string may end at a hole. */
long strncpy_from_unsafe(char *dst, const void *unsafe_addr, long count)
{
	mm_segment_t old_fs = get_fs();
	/* Read as user memory under KERNEL_DS, so a hole faults softly. */
	const char __user *src = (__force const char __user *)unsafe_addr;
	long ret;

	if (count <= 0)
		return 0;

	set_fs(KERNEL_DS);
	pagefault_disable();
	do {
		unsigned char c;

		ret = unsafe_get_user_u8(&c, src++);
		*dst++ = (char)c;
	} while (dst[-1] && ret == 0 && src - (__force const char __user *)unsafe_addr < count);
	dst[-1] = '\0';
	pagefault_enable();
	set_fs(old_fs);

	return ret ? -EFAULT : src - (__force const char __user *)unsafe_addr;
}

KOVRA_END_DECLS
