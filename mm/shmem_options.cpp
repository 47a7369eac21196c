/* tmpfs mount options and the names of the huge-page policies.  Kept apart
 * from the rest of tmpfs so that the parser runs on the host too. */
#include <kovra/shmem_fs.h>
#include <kovra/cmdline.h>
#include <kovra/cred.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/huge_mm.h>
#include <kovra/kernel.h>
#include <kovra/kstrtox.h>
#include <kovra/mempolicy.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/watermark.h>

KOVRA_BEGIN_DECLS

/* Indexed by code + 2. */
static const char *const shmem_huge_names[] = {
	"force", "deny", "never", "always", "within_size", "advise",
};

int shmem_parse_huge(const char *str)
{
	for (int i = 0; i < (int)ARRAY_SIZE(shmem_huge_names); i++)
		if (!strcmp(str, shmem_huge_names[i]))
			return i - 2;
	return -EINVAL;
}

const char *shmem_format_huge(int huge)
{
	if (huge < SHMEM_HUGE_FORCE || huge > SHMEM_HUGE_ADVISE)
		return "bad_val";
	return shmem_huge_names[huge + 2];
}

/* The next option: up to a comma that is not followed by a digit, so that
 * a memory policy's node list (mpol=bind:0,2) stays in one piece. */
static char *shmem_next_option(char **options)
{
	char *this_char = *options, *p = this_char;

	for (;;) {
		p = strchr(p, ',');
		if (!p) {
			*options = nullptr;
			break;
		}
		if (!isdigit((unsigned char)p[1])) {
			*p = '\0';
			*options = p + 1;
			break;
		}
		p++;
	}
	return this_char;
}

int shmem_parse_options(char *options, struct shmem_sb_info *sbinfo, bool remount)
{
	struct mempolicy *mpol = nullptr;
	char *this_char, *value, *rest;
	kuid_t uid;
	kgid_t gid;

	while (options) {
		this_char = shmem_next_option(&options);
		if (!*this_char)
			continue;
		value = strchr(this_char, '=');
		if (!value) {
			pr_err("tmpfs: No value for mount option '%s'\n", this_char);
			goto error;
		}
		*value++ = '\0';

		if (!strcmp(this_char, "size")) {
			unsigned long long size = memparse(value, &rest);

			if (*rest == '%') {
				size = size * 4096 * totalram_pages / 100;
				rest++;
			}
			if (*rest)
				goto bad_val;
			sbinfo->max_blocks = (unsigned long)DIV_ROUND_UP(size, 4096);
		} else if (!strcmp(this_char, "nr_blocks")) {
			sbinfo->max_blocks = (unsigned long)memparse(value, &rest);
			if (*rest)
				goto bad_val;
		} else if (!strcmp(this_char, "nr_inodes")) {
			sbinfo->max_inodes = (unsigned long)memparse(value, &rest);
			if (*rest)
				goto bad_val;
		} else if (!strcmp(this_char, "mode")) {
			if (remount)
				continue;
			sbinfo->mode = (umode_t)(simple_strtoul(value, &rest, 8) & 07777);
			if (*rest)
				goto bad_val;
		} else if (!strcmp(this_char, "uid")) {
			if (remount)
				continue;
			u32 id = (u32)simple_strtoul(value, &rest, 0);

			if (*rest)
				goto bad_val;
			uid = make_kuid(current_user_ns(), id);
			if (!uid_valid(uid))
				goto bad_val;
			sbinfo->uid = uid;
		} else if (!strcmp(this_char, "gid")) {
			if (remount)
				continue;
			u32 id = (u32)simple_strtoul(value, &rest, 0);

			if (*rest)
				goto bad_val;
			gid = make_kgid(current_user_ns(), id);
			if (!gid_valid(gid))
				goto bad_val;
			sbinfo->gid = gid;
		} else if (!strcmp(this_char, "huge")) {
			int huge = shmem_parse_huge(value);

			if (huge < 0)
				goto bad_val;
			if (!has_transparent_hugepage() && huge != SHMEM_HUGE_NEVER)
				goto bad_val;
			sbinfo->huge = (signed char)huge;
		} else if (!strcmp(this_char, "mpol")) {
			mpol_put(mpol);
			mpol = nullptr;
			if (mpol_parse_str(value, &mpol))
				goto bad_val;
		} else {
			pr_err("tmpfs: Bad mount option %s\n", this_char);
			goto error;
		}
	}
	sbinfo->mpol = mpol;
	return 0;

bad_val:
	pr_err("tmpfs: Bad value '%s' for mount option '%s'\n", value, this_char);
error:
	mpol_put(mpol);
	return 1;
}

KOVRA_END_DECLS
