/* Supplementary group lists: sorted once when installed, so that every
 * membership test is a binary search. */
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/uaccess.h>
#include <kovra/errno.h>
#include <kovra/capability.h>
#include <kovra/export.h>
#include <asm/pgtable_types.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

struct group_info *groups_alloc(int gidsetsize)
{
	size_t size = sizeof(struct group_info) + sizeof(kgid_t) * (size_t)gidsetsize;
	struct group_info *gi;

	/* A long list is not worth retrying for physically contiguous pages. */
	gi = (struct group_info *)kmalloc(size, GFP_KERNEL_ACCOUNT | __GFP_NOWARN | __GFP_NORETRY);
	if (!gi)
		gi = (struct group_info *)__vmalloc(size, GFP_KERNEL_ACCOUNT | __GFP_HIGHMEM, PAGE_KERNEL);
	if (!gi)
		return nullptr;
	gi->usage.set_relaxed(1);
	gi->ngroups = gidsetsize;
	return gi;
}
EXPORT_SYMBOL(groups_alloc);

void groups_free(struct group_info *group_info)
{
	kvfree(group_info);
}
EXPORT_SYMBOL(groups_free);

/* Shell sort with strides 1, 4, 13, 40 ...: in place, no allocation. */
void groups_sort(struct group_info *group_info)
{
	int base, max, stride;
	int gidsetsize = group_info->ngroups;

	for (stride = 1; stride < gidsetsize; stride = 3 * stride + 1)
		; /* nothing */
	stride /= 3;

	while (stride) {
		max = gidsetsize - stride;
		for (base = 0; base < max; base++) {
			int left = base;
			int right = left + stride;
			kgid_t tmp = group_info->gid[right];

			while (left >= 0 && gid_gt(group_info->gid[left], tmp)) {
				group_info->gid[right] = group_info->gid[left];
				right = left;
				left -= stride;
			}
			group_info->gid[right] = tmp;
		}
		stride /= 3;
	}
}
EXPORT_SYMBOL(groups_sort);

int groups_search(const struct group_info *group_info, kgid_t grp)
{
	unsigned int left, right;

	if (!group_info)
		return 0;
	left = 0;
	right = (unsigned int)group_info->ngroups;
	while (left < right) {
		unsigned int mid = (left + right) / 2;

		if (gid_gt(grp, group_info->gid[mid]))
			left = mid + 1;
		else if (gid_lt(grp, group_info->gid[mid]))
			right = mid;
		else
			return 1;
	}
	return 0;
}

void set_groups(struct cred *new_, struct group_info *group_info)
{
	put_group_info(new_->group_info);
	groups_sort(group_info);
	get_group_info(group_info);
	new_->group_info = group_info;
}
EXPORT_SYMBOL(set_groups);

int set_current_groups(struct group_info *group_info)
{
	struct cred *new_ = prepare_creds();

	if (!new_)
		return -ENOMEM;
	set_groups(new_, group_info);
	return commit_creds(new_);
}
EXPORT_SYMBOL(set_current_groups);

int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->fsgid))
		return 1;
	return groups_search(cred->group_info, grp);
}
EXPORT_SYMBOL(in_group_p);

int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->egid))
		return 1;
	return groups_search(cred->group_info, grp);
}
EXPORT_SYMBOL(in_egroup_p);

bool may_setgroups(void)
{
	struct user_namespace *user_ns = current_user_ns();

	return ns_capable(user_ns, CAP_SETGID) && userns_may_setgroups(user_ns);
}

long getgroups_to_user(int gidsetsize, void __user *grouplist,
		       int (*put_gid)(void __user *list, int i, u32 gid))
{
	const struct cred *cred = current_cred();
	struct user_namespace *user_ns = current_user_ns();
	const struct group_info *gi = cred->group_info;
	int count = gi->ngroups;

	if (gidsetsize < 0)
		return -EINVAL;
	if (!gidsetsize)
		return count;
	if (count > gidsetsize)
		return -EINVAL;
	for (int i = 0; i < count; i++) {
		if (put_gid(grouplist, i, from_kgid_munged(user_ns, gi->gid[i])))
			return -EFAULT;
	}
	return count;
}

long setgroups_from_user(int gidsetsize, const void __user *grouplist,
			 int (*get_gid)(const void __user *list, int i, u32 *gid))
{
	struct user_namespace *user_ns = current_user_ns();
	struct group_info *group_info;
	int retval;

	if (!may_setgroups())
		return -EPERM;
	if ((unsigned int)gidsetsize > NGROUPS_MAX)
		return -EINVAL;

	group_info = groups_alloc(gidsetsize);
	if (!group_info)
		return -ENOMEM;
	for (int i = 0; i < gidsetsize; i++) {
		u32 gid;
		kgid_t kgid;

		if (get_gid(grouplist, i, &gid)) {
			put_group_info(group_info);
			return -EFAULT;
		}
		kgid = make_kgid(user_ns, gid);
		if (!gid_valid(kgid)) {
			put_group_info(group_info);
			return -EINVAL;
		}
		group_info->gid[i] = kgid;
	}
	retval = set_current_groups(group_info);
	put_group_info(group_info);
	return retval;
}

static int put_gid32(void __user *list, int i, u32 gid)
{
	return put_user(gid, (u32 __user *)list + i);
}

static int get_gid32(const void __user *list, int i, u32 *gid)
{
	return get_user(*gid, (const u32 __user *)list + i);
}

long sys_getgroups(int gidsetsize, u32 __user *grouplist)
{
	return getgroups_to_user(gidsetsize, grouplist, put_gid32);
}

long sys_setgroups(int gidsetsize, u32 __user *grouplist)
{
	return setgroups_from_user(gidsetsize, grouplist, get_gid32);
}

KOVRA_END_DECLS
